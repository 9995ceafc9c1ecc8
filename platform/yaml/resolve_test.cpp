/*
 * Pins down which texts count as which scalar type, mostly through tables of inputs and expected
 * results. Two tests go through Resolve to check the choice of type and the short tag; the others
 * call the single parsers and Integer::ToInt64 directly to check values and limits. Near misses
 * stand beside the accepted forms, because a text refused by one parser falls through to the next
 * and may silently change type.
 */
#include "platform/yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yaml {
namespace {

// Builds an untagged plain scalar unless told otherwise. The node's kind is left at its default,
// which Resolve requires to be a scalar.
Node Scalar(std::string text, bool plain = true, std::string tag = "") {
  Node n;
  n.text = std::move(text);
  n.plain = plain;
  n.tag = std::move(tag);
  return n;
}

// The string cases are mostly near misses: mixed-case words such as "oN", a prefix without digits,
// and numbers out of range. The long hex number does not fit 64 bits and the float grammar knows
// no hex, so it ends as a string.
TEST(ResolveTest, PlainScalars) {
  struct Case {
    const char* text;
    ScalarType type;
    const char* tag;
  } cases[] = {
      {"", ScalarType::kNull, "!!null"},      {"~", ScalarType::kNull, "!!null"},
      {"null", ScalarType::kNull, "!!null"},  {"NULL", ScalarType::kNull, "!!null"},
      {"nULL", ScalarType::kStr, "!!str"},    {"yes", ScalarType::kBool, "!!bool"},
      {"Off", ScalarType::kBool, "!!bool"},   {"oN", ScalarType::kStr, "!!str"},
      {"tRue", ScalarType::kStr, "!!str"},    {"8080", ScalarType::kInt, "!!int"},
      {"1.5", ScalarType::kFloat, "!!float"}, {".inf", ScalarType::kFloat, "!!float"},
      {"7d", ScalarType::kStr, "!!str"},      {"0x", ScalarType::kStr, "!!str"},
      {"1e400", ScalarType::kStr, "!!str"},   {"-", ScalarType::kStr, "!!str"},
      {"_1", ScalarType::kStr, "!!str"},      {"1.2.3", ScalarType::kStr, "!!str"},
      {"0xFFFFFFFFFFFFFFFFF", ScalarType::kStr, "!!str"},
  };
  for (const auto& c : cases) {
    Resolved r = Resolve(Scalar(c.text));
    EXPECT_EQ(r.type, c.type) << c.text;
    EXPECT_EQ(r.tag, c.tag) << c.text;
  }
}

TEST(ResolveTest, BoolWords) {
  for (const char* w : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    EXPECT_EQ(ParseBool(w), true) << w;
  }
  for (const char* w : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    EXPECT_EQ(ParseBool(w), false) << w;
  }
  // "truee" and "offf" are short enough to pass the length check in ParseBool, so they exercise
  // the word comparison itself.
  for (const char* w : {"", "yES", "t", "1", "0", "truee", "offf"}) EXPECT_EQ(ParseBool(w), std::nullopt) << w;
}

// Covers each base, signs, underscores and both ends of the range. "017" is octal, 1 * 8 + 7 = 15,
// and "-0x_ff" shows that an underscore may follow the prefix. The two longest refused numbers lie
// one step outside the range.
TEST(ResolveTest, IntegerForms) {
  constexpr uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* text;
    bool negative;
    uint64_t magnitude;
  } cases[] = {
      {"0", false, 0},
      {"-0", false, 0},
      {"+42", false, 42},
      {"-17", true, 17},
      {"1_000_000", false, 1000000},
      {"0x1F", false, 31},
      {"-0x_ff", true, 255},
      {"0o17", false, 15},
      {"017", false, 15},
      {"0b101", false, 5},
      {"9223372036854775807", false, INT64_MAX},
      {"-9223372036854775808", true, uint64_t{1} << 63},
      {"18446744073709551615", false, kMax},
  };
  for (const auto& c : cases) {
    auto i = ParseInteger(c.text);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(i.has_value()) << c.text;
    EXPECT_EQ(*i, (Integer{c.negative, c.magnitude})) << c.text;
  }
  for (const char* bad : {"", "+", "0x", "0b2", "08", "1.0", "12a", "-9223372036854775809", "18446744073709551616",
                          "1e3", " 1"}) {
    EXPECT_EQ(ParseInteger(bad), std::nullopt) << bad;
  }
}

// The values are built by hand, since ParseInteger would already refuse a negative magnitude of
// 2^63 + 1.
TEST(ResolveTest, IntegerToInt64RefusesWhatDoesNotFit) {
  EXPECT_EQ((Integer{true, uint64_t{1} << 63}).ToInt64(), INT64_MIN);
  EXPECT_EQ((Integer{false, uint64_t{1} << 63}).ToInt64(), std::nullopt);
  EXPECT_EQ((Integer{true, (uint64_t{1} << 63) + 1}).ToInt64(), std::nullopt);
}

// The expected values are exact in binary, so plain equality is enough. "08" belongs here because
// its leading zero makes it an invalid octal integer.
TEST(ResolveTest, FloatForms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.5", 1.5},  {"-2.5", -2.5}, {"+.5", 0.5},      {"1.", 1.0},   {"1e3", 1000},
      {"1_0.5", 10.5}, {"08", 8},    {"2.5E-1", 0.25},  {".Inf", HUGE_VAL}, {"-.INF", -HUGE_VAL},
  };
  for (const auto& c : cases) {
    auto f = ParseFloat(c.text);
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(*f, c.value) << c.text;
  }
  // NaN is unequal even to itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(*ParseFloat(".NaN")));
  for (const char* bad : {".", "e3", "1e", "1.5x", "-.nan", "inf", "0x1p3", "..5"}) {
    EXPECT_EQ(ParseFloat(bad), std::nullopt) << bad;
  }
}

// Shows that quoting suppresses the guessing of types but an explicit tag overrides quoting, and
// that a text unfit for its tag, or an unhandled tag, gives kOther with the tag kept for messages.
TEST(ResolveTest, QuotedAndTaggedScalars) {
  struct Case {
    Node node;
    ScalarType type;
    const char* tag;
  } cases[] = {
      {Scalar("8080", false), ScalarType::kStr, "!!str"},
      {Scalar("", false), ScalarType::kStr, "!!str"},
      {Scalar("true", false), ScalarType::kStr, "!!str"},
      {Scalar("8080", true, "tag:yaml.org,2002:str"), ScalarType::kStr, "!!str"},
      {Scalar("8080", true, "!"), ScalarType::kStr, "!!str"},
      {Scalar("8080", false, "tag:yaml.org,2002:int"), ScalarType::kInt, "!!int"},
      {Scalar("abc", true, "tag:yaml.org,2002:int"), ScalarType::kOther, "!!int"},
      {Scalar("yes", false, "tag:yaml.org,2002:bool"), ScalarType::kBool, "!!bool"},
      {Scalar("3", true, "tag:yaml.org,2002:float"), ScalarType::kFloat, "!!float"},
      {Scalar("x", true, "tag:yaml.org,2002:null"), ScalarType::kNull, "!!null"},
      {Scalar("2001-12-14", true, "tag:yaml.org,2002:timestamp"), ScalarType::kOther, "!!timestamp"},
      {Scalar("1", true, "!local"), ScalarType::kOther, "!local"},
  };
  for (const auto& c : cases) {
    Resolved r = Resolve(c.node);
    // Prints tag and text together, because "8080" occurs in several cases.
    EXPECT_EQ(r.type, c.type) << c.node.tag << " " << c.node.text;
    EXPECT_EQ(r.tag, c.tag) << c.node.tag << " " << c.node.text;
  }
  // The table compares only type and tag, so the number itself is checked here.
  EXPECT_EQ(Resolve(Scalar("3", true, "tag:yaml.org,2002:float")).number, 3.0);
}

}  // namespace
}  // namespace yaml
