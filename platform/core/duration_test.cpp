/*
 * Checks formatting and parsing of durations against tables of cases. They pin zero, both int64_t
 * limits, the accepted spellings of the micro sign and the exact error text for malformed input.
 */
#include "platform/core/duration.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(DurationTest, FormatsInTheShortestForm) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xc2\xb5s"},
      {2200 * Duration::kMicrosecond, "2.2ms"},
      {Duration::kSecond, "1s"},
      {1500 * Duration::kMillisecond, "1.5s"},
      {90 * Duration::kSecond, "1m30s"},
      {Duration::kHour, "1h0m0s"},
      {168 * Duration::kHour, "168h0m0s"},
      {-Duration::kSecond, "-1s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Duration{c.ns}), c.text) << c.ns;
}

// The last case has a longer fraction than the parser's 64-bit accumulator holds: the surplus
// digits are dropped and the result is still exactly six minutes.
TEST(DurationTest, ParsesTheDurationSyntax) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"1s", Duration::kSecond},
      {"500ms", 500 * Duration::kMillisecond},
      {"1m30s", 90 * Duration::kSecond},
      {"1h30m", 90 * Duration::kMinute},
      {"168h", 168 * Duration::kHour},
      {"1.5s", 1500 * Duration::kMillisecond},
      {".5s", 500 * Duration::kMillisecond},
      {"5.s", 5 * Duration::kSecond},
      {"-2us", -2000},
      {"3\xc2\xb5s", 3000},
      {"3\xce\xbcs", 3000},
      {"10ns", 10},
      {"1h1m1s1ms1us1ns", Duration::kHour + Duration::kMinute + Duration::kSecond + 1001001},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.100000000000000000000h", 6 * Duration::kMinute},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    // Stops the test here on failure, since the value must not be read from a result that holds an
    // error.
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->ns, c.ns) << c.text;
  }
}

// The last two cases overflow at different steps: 9223372036854775808ns is exactly 2^63, which
// passes the working limit and fails only at the final check for positive values, while 3000000h
// fails before it is multiplied by its unit.
TEST(DurationTest, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"5", "missing unit in duration \"5\""},
      {"7d", "unknown unit \"d\" in duration \"7d\""},
      {"-", "invalid duration \"-\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1s ", "unknown unit \"s \" in duration \"1s \""},
      {" 1s", "invalid duration \" 1s\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().message(), c.error);
  }
}

}  // namespace
}  // namespace core
