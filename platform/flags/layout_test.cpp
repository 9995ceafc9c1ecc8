/*
 * Pins down the exact output of word wrapping and row layout at the edges: empty text, words wider
 * than the line, lines filled exactly, widths below 1 and a left text of 30 characters.
 */
#include "platform/flags/layout.h"

#include <gtest/gtest.h>

namespace flags {
namespace {

TEST(FlagsLayout, WrapWords) {
  // In the last case the first four accented letters and their space are 5 code points but 9
  // bytes, so counting bytes would wrap too early.
  struct Case {
    std::string_view text;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"", 10, {""}},
      {"a b c", 3, {"a b", "c"}},
      {"a b c", 5, {"a b c"}},
      {"aaaa bb", 3, {"aaaa", "bb"}},
      {"  a \t b\n\nc  ", 0, {"a b c"}},
      {"a b", -5, {"a b"}},
      {"\u00e9\u00e9 \u00e9\u00e9 x", 5, {"\u00e9\u00e9 \u00e9\u00e9", "x"}},  // widths count code points
  };
  for (const auto& c : cases) EXPECT_EQ(WrapWords(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(FlagsLayout, FormatRows) {
  std::vector<Row> rows = {
      {"-a", "one two three"},
      {"--bb", "x"},
      {std::string(30, 'w'), "wide left"},
  };
  // Column 4 ("--bb"), help column 8, help width 13 - 8 = 5.
  EXPECT_EQ(FormatRows(rows, 13),
            "  -a    one\n"
            "        two\n"
            "        three\n"
            "  --bb  x\n"
            "  " + std::string(30, 'w') + "  \n"
            "        wide\n"
            "        left\n");
  // No room for help: no wrapping at all.
  EXPECT_EQ(FormatRows({{"-a", "one two"}}, 4), "  -a  one two\n");
}

}  // namespace
}  // namespace flags
