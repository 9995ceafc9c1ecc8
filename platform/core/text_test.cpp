#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace core {
namespace {

// The UTF-8 form of `code_points`.
std::string Utf8(std::initializer_list<char32_t> code_points) {
  std::string out;
  for (char32_t r : code_points) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += {static_cast<char>(0xC0 | (r >> 6)), static_cast<char>(0x80 | (r & 0x3F))};
    } else if (r < 0x10000) {
      out += {static_cast<char>(0xE0 | (r >> 12)), static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
              static_cast<char>(0x80 | (r & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (r >> 18)), static_cast<char>(0x80 | ((r >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((r >> 6) & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
    }
  }
  return out;
}

TEST(QuoteTest, EscapesLikeAQuotedLiteral) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(QuoteTest, KeepsWhatUnicodeCallsGraphicAndEscapesTheRest) {
  struct Case {
    char32_t code_point;
    const char* escaped;  // nullptr: written as it is
  } cases[] = {
      {0x0301, nullptr},           // combining acute accent, a mark
      {0x4E00, nullptr},           // the first CJK ideograph, inside a range of the database
      {0x20000, nullptr},          // a CJK ideograph beyond the first plane
      {0x1F600, nullptr},          // an emoji, a symbol
      {0x0378, "\\u0378"},         // unassigned
      {0x3000, "\\u3000"},         // ideographic space
      {0x2028, "\\u2028"},         // line separator
      {0xE000, "\\ue000"},         // private use
      {0x110BD, "\\U000110bd"},    // a format character beyond the first plane
      {0xE0001, "\\U000e0001"},    // language tag
      {0x10FFFF, "\\U0010ffff"},   // the last code point, a non-character
  };
  for (const auto& c : cases) {
    const std::string text = Utf8({c.code_point});
    const auto code = static_cast<uint32_t>(c.code_point);
    EXPECT_EQ(Quote(text), "\"" + (c.escaped ? std::string(c.escaped) : text) + "\"") << std::hex << code;
    EXPECT_EQ(IsPrintable(c.code_point), c.escaped == nullptr) << std::hex << code;
  }
}

TEST(Utf8Test, DecodesAndCounts) {
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(IsValidUtf8("\xc0\x80"));        // over-long
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_EQ(RuneCount("caf\xc3\xa9"), 4u);
  EXPECT_EQ(RuneCount("\xff" "a"), 2u);
}

TEST(ToLowerUnicodeTest, MapsEveryLetterToItsSimpleLowerCase) {
  EXPECT_EQ(ToLowerUnicode("INFO Debug"), "info debug");
  EXPECT_EQ(ToLowerUnicode("\xc3\x89RROR \xce\xa9 \xd0\x96 \xc4\x80"), "\xc3\xa9rror \xcf\x89 \xd0\xb6 \xc4\x81");
  EXPECT_EQ(ToLowerUnicode("\xff\xc3"), "\xff\xc3");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {Utf8({0x130, 'N', 'F', 'O'}), "info"},                                   // I with a dot above
      {Utf8({0x212A, 'B'}), "kb"},                                              // Kelvin sign
      {Utf8({0xFF37, 0xFF21, 0xFF32, 0xFF2E}), Utf8({0xFF57, 0xFF41, 0xFF52, 0xFF4E})},  // full width
      {Utf8({0x1C4, 0x1C5, 0x1C6}), Utf8({0x1C6, 0x1C6, 0x1C6})},               // DZ with caron, title case
      {Utf8({0x1E9E, 0x3A3, 0x531, 0x10A0}), Utf8({0xDF, 0x3C3, 0x561, 0x2D00})},  // sharp s, sigma, Armenian, Georgian
      {Utf8({0x10400, 0x1E900}), Utf8({0x10428, 0x1E922})},                    // Deseret, Adlam
      {Utf8({0xDF, 0x101, '1', '-', 0x4E00}), Utf8({0xDF, 0x101, '1', '-', 0x4E00})},  // nothing to lower
  };
  for (const auto& c : cases) EXPECT_EQ(ToLowerUnicode(c.in), c.out) << c.in;
}

TEST(TrimSpaceTest, TrimsUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace("\xffx\xff"), "\xffx\xff");
  EXPECT_EQ(TrimSpace("   "), "");
}

// Reads what std::from_chars reads as a double (the two agree on every
// value), and refuses what it refuses or reads only in part, and inf and nan.
TEST(ParseDecimalDoubleTest, AgreesWithFromCharsOnDecimalNumbers) {
  const char* agreed[] = {"0",     "-0",    "1.5",    ".5",    "5.",      "-2",    "1e5",     "1E+5",
                          "2.5e-3", "007",  "123456789012345678901234567890", "0.1",  "1e308",
                          "1e-310", "4.9e-324", "1.7976931348623157e308", "-.25e1"};
  for (const char* text : agreed) {
    double expected = 0;
    const std::string_view s(text);
    const auto res = std::from_chars(s.data(), s.data() + s.size(), expected);
    ASSERT_TRUE(res.ec == std::errc() && res.ptr == s.data() + s.size()) << text;
    const auto got = ParseDecimalDouble(s);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(expected)) << text;
  }
  const char* refused[] = {"",   "-",    ".",   "+1",  " 1",  "1 ",  "1e",   "e5",  "1.2.3", "0x10",
                           "1_0", "inf", "nan", "-inf", "1e400", "-1e400", "1e-400", "--1", "1e+"};
  for (const char* text : refused) EXPECT_FALSE(ParseDecimalDouble(text).has_value()) << text;
  EXPECT_EQ(ParseDecimalDouble("0e-400"), 0.0);
  const std::string long_text = std::string(100, '1') + "e-99";
  EXPECT_EQ(ParseDecimalDouble(long_text), std::strtod(long_text.c_str(), nullptr));
}

}  // namespace
}  // namespace core
