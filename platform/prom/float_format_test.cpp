/*
 * Checks FormatFloat from three sides: a table of exact texts, random doubles that must read back
 * as the same value, and a comparison of its digits with those of std::to_chars. The random values
 * are raw 64-bit patterns, so they spread over the whole exponent range, and the fixed seeds give
 * the same values on each run.
 */
#include "platform/prom/float_format.h"

#include <gtest/gtest.h>

#include <string_view>

#include <vector>

#include <charconv>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace prom {
namespace {

// The rows 999999, 999999.5 and 1e6, and the rows 0.0001 and 1e-05, sit on both sides of the
// switches to exponent notation.
TEST(PromFloatFormat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {2, "2"},
      {1234, "1234"},
      {100, "100"},
      {120000, "120000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {-1e6, "-1e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {-1e-05, "-1e-05"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {999999.5, "999999.5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.value), c.text) << c.text;
}

TEST(PromFloatFormat, ReadsBackExactly) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; i++) {
    const double v = std::bit_cast<double>(rng());
    // Random bits also give NaN, which never equals itself, and infinities; the table covers
    // those.
    if (!std::isfinite(v)) continue;
    const std::string text = FormatFloat(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // Exponent form exactly outside [1e-4, 1e6).
    const double mag = std::fabs(v);
    const bool exponent = text.find('e') != std::string::npos;
    // Zero is below 1e-4 and yet is written as "0", without an exponent.
    if (v != 0) {
      EXPECT_EQ(exponent, mag < 1e-4 || mag >= 1e6) << text;
    }
  }
}

// The significant digits of a number's text: no sign, point, exponent,
// leading or trailing zeros.
std::string SignificantDigits(std::string_view text) {
  // "120000" and "1.2e+05" both give "12", so texts in different notations can be compared; a zero
  // gives an empty string.
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// As few digits as read back, the same ones std::to_chars gives.
TEST(PromFloatFormat, HasTheShortestDigits) {
  std::mt19937_64 rng(7);
  std::vector<double> values = {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 0.30000000000000004,
                                123456.0, 999999.9999999999, 1e6, 1e-4, 9.999999999999999e-5, 100, 1e21, -2.5e-7};
  for (int i = 0; i < 20000; i++) values.push_back(std::bit_cast<double>(rng()));
  for (const double v : values) {
    if (!std::isfinite(v) || v == 0) continue;
    char buf[64];
    // Without a precision argument to_chars writes the shortest digits that read back. It adds no
    // terminator, so res.ptr marks the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string text = FormatFloat(v);
    EXPECT_EQ(SignificantDigits(text), SignificantDigits(std::string_view(buf, res.ptr))) << text;
    // SignificantDigits drops the sign, so it is checked apart.
    EXPECT_EQ(text.front() == '-', v < 0) << text;
  }
}

}  // namespace
}  // namespace prom
