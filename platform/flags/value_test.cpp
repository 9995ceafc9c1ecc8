/*
 * Checks ParseNumber through tables of accepted and refused texts, then ReadValue once per kind
 * with declarations built by Declare. Error messages are compared word for word, so rewording one
 * in the reader breaks these tests.
 */
#include "platform/flags/value.h"

#include <gtest/gtest.h>

#include <limits>

namespace flags {
namespace {

// The zeros take different ways out: "2.5e-1" has order 0, "0e99999999999999999999" has no nonzero
// digit, and "1e-99999999999999999999" relies on the exponent being capped, as its 20 digits would
// overflow int64.
TEST(FlagsValue, ParseNumberTruncatesTowardZero) {
  struct Case {
    std::string_view text;
    int64_t want;
  } cases[] = {
      {"100", 100},
      {"2.9", 2},
      {"-2.9", -2},
      {"+7", 7},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0},
      {".5", 0},
      {"5.", 5},
      {"0", 0},
      {"-0", 0},
      {"000123", 123},
      {"1e-99999999999999999999", 0},
      {"0e99999999999999999999", 0},
      {"9223372036854774784", 9223372036854774784},  // the largest double below 2^63
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto got = ParseNumber(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// "1e400" is refused by its order, 401, whereas "-9.3e18" has order 19 and is refused only by the
// comparison on the double.
TEST(FlagsValue, ParseNumberRefuses) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", R"(invalid number "")"},
      {"abc", R"(invalid number "abc")"},
      {"1x", R"(invalid number "1x")"},
      {" 1", R"(invalid number " 1")"},
      {".", R"(invalid number ".")"},
      {"1e", R"(invalid number "1e")"},
      {"0x10", R"(invalid number "0x10")"},
      {"inf", R"(invalid number "inf")"},
      {"NaN", R"(invalid number "NaN")"},
      {"1_000", R"(invalid number "1_000")"},
      {"--1", R"(invalid number "--1")"},
      {"9223372036854775808", R"(number "9223372036854775808" is out of range for a 64-bit integer)"},
      {"-9.3e18", R"(number "-9.3e18" is out of range for a 64-bit integer)"},
      {"1e400", R"(number "1e400" is out of range for a 64-bit integer)"},
  };
  for (const auto& c : cases) {
    auto got = ParseNumber(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// Sets only the name and kind; a test that needs a maximum adds it afterwards.
Declaration Declare(std::string name, Kind kind) {
  Declaration decl;
  decl.name = std::move(name);
  decl.kind = kind;
  return decl;
}

TEST(FlagsValue, ReadValueByKind) {
  Declaration text = Declare("t", Kind::kText);
  // Text is kept exactly, outer blanks included.
  EXPECT_EQ(std::get<std::string>(ReadValue(text, " as written ").value()), " as written ");

  Declaration sw = Declare("s", Kind::kSwitch);
  EXPECT_TRUE(std::get<bool>(ReadValue(sw, "true").value()));
  EXPECT_FALSE(std::get<bool>(ReadValue(sw, "false").value()));
  EXPECT_FALSE(ReadValue(sw, "yes").ok());

  Declaration d = Declare("d", Kind::kDuration);
  EXPECT_EQ(std::get<core::Duration>(ReadValue(d, "1m30s").value()).ns, 90 * core::Duration::kSecond);
  // The duration reader's own message comes through without the option's name.
  EXPECT_EQ(ReadValue(d, "5").error().message(), "missing unit in duration \"5\"");

  Declaration n = Declare("size", Kind::kNumber);
  n.maximum = 10;
  EXPECT_EQ(std::get<int64_t>(ReadValue(n, "10.5").value()), 10);
  EXPECT_EQ(ReadValue(n, "11").error().message(), "value \"11\" for flag 'size' is above its maximum of 10");
}

}  // namespace
}  // namespace flags
