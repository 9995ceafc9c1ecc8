/*
 * Checks ParseByteSize against two tables, one pairing texts with exact byte counts and one
 * pairing texts with whole error messages.
 */
#include "src/logger/bytesize.h"

#include <gtest/gtest.h>

namespace logger {
namespace {

TEST(ParseByteSizeTest, ReadsSizesWithUnits) {
  struct Case {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"10MB", 10000000},   {"10MiB", 10485760}, {"10", 10},          {"10 mb", 10000000},
      {"1.5GB", 1500000000}, {"1,000KB", 1000000}, {"0.5B", 0},        {".5k", 500},
      {"5.", 5},            {"1kib", 1024},      {"2 Ti ", 2199023255552}, {"1EiB", 1152921504606846976},
      {"18EB", 18000000000000000000u}, {"10\u212aB", 10000},  // a Kelvin sign lowers to k
  };
  for (const auto& c : cases) {
    auto r = ParseByteSize(c.text);
    // The assertion stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

// A leading space or minus sign ends the number run at once, so the error quotes an empty number.
// Exponents are not read: "1e3" splits into the number 1 and the unit "e3".
TEST(ParseByteSizeTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"10XB", "unhandled size name: xb"},
      {" 10MB", "parsing \"\": invalid syntax"},
      {"-1MB", "parsing \"\": invalid syntax"},
      {"", "parsing \"\": invalid syntax"},
      {"1.2.3MB", "parsing \"1.2.3\": invalid syntax"},
      {",MB", "parsing \"\": invalid syntax"},
      {"20000000EB", "too large: 20000000EB"},
      {"19EB", "too large: 19EB"},
      {"1e3", "unhandled size name: e3"},
      {"10\uff2d\uff22", "unhandled size name: \uff4d\uff42"},  // full-width letters lower, to other letters
  };
  for (const auto& c : cases) {
    auto r = ParseByteSize(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // 400 nines exceed the largest double, about 1.8e308, so the parse overflows to infinity. Only
  // the message's end is compared, as it quotes all the digits first.
  auto huge = ParseByteSize(std::string(400, '9'));
  ASSERT_FALSE(huge.ok());
  EXPECT_TRUE(huge.error().message().ends_with(": value out of range"));
}

}  // namespace
}  // namespace logger
