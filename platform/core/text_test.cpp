#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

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

TEST(Utf8Test, DecodesAndCounts) {
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(IsValidUtf8("\xc0\x80"));        // over-long
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_EQ(RuneCount("caf\xc3\xa9"), 4u);
  EXPECT_EQ(RuneCount("\xff" "a"), 2u);
}

TEST(ToLowerUnicodeTest, LowersLettersOfCommonScripts) {
  EXPECT_EQ(ToLowerUnicode("INFO Debug"), "info debug");
  EXPECT_EQ(ToLowerUnicode("\xc3\x89RROR \xce\xa9 \xd0\x96 \xc4\x80"), "\xc3\xa9rror \xcf\x89 \xd0\xb6 \xc4\x81");
  EXPECT_EQ(ToLowerUnicode("\xff\xc3"), "\xff\xc3");
}

TEST(TrimSpaceTest, TrimsUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimSpace("\xffx\xff"), "\xffx\xff");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace core
