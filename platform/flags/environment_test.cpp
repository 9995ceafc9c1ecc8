/*
 * Tables of inputs and results for the name and width rules. The terminal's width is passed in as
 * a number, so no terminal is needed.
 */
#include "platform/flags/environment.h"

#include <gtest/gtest.h>

namespace flags {
namespace {

TEST(FlagsEnvironment, ProgramName) {
  struct Case {
    std::string_view argv0, want;
  } cases[] = {
      {"quorumscope", "quorumscope"}, {"/usr/bin/quorumscope", "quorumscope"}, {"./bin/qs", "qs"},
      {"dir/qs/", "qs"},              {"", "."},                               {"///", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramName(c.argv0), c.want) << c.argv0;
}

// "0" wins over a terminal of 100, while a terminal reporting 0 gives 80. "99999999999" fits the
// 64-bit value but not an int, so the terminal's width is used.
TEST(FlagsEnvironment, OutputWidth) {
  struct Case {
    std::optional<std::string_view> columns;
    std::optional<int> terminal;
    int want;
  } cases[] = {
      {"120", 100, 120},      {"+120", std::nullopt, 120}, {"0", 100, 0},
      {"wide", 100, 100},     {"12x", std::nullopt, 80},   {"", 100, 100},
      {" 90", std::nullopt, 80}, {"99999999999", 100, 100}, {std::nullopt, 100, 100},
      {std::nullopt, 0, 80},  {std::nullopt, std::nullopt, 80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutputWidth(c.columns, c.terminal), c.want) << c.columns.value_or("<unset>");
  }
}

}  // namespace
}  // namespace flags
