/*
 * Checks each escaping scheme against a table of names, and that scheme names parse back to their
 * schemes.
 */
#include "platform/prom/escaping.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(PromEscaping, Names) {
  // Under values "1abc" becomes "U__" + "_31_" + "abc", 31 being the hex code of "1". The
  // four-byte emoji counts as one character: one "_", one "__" or one "_1f600_".
  struct Case {
    const char* name;
    const char* underscores;
    const char* dots;
    const char* values;
  } cases[] = {
      {"zookeeper_up", "zookeeper_up", "zookeeper_up", "zookeeper_up"},
      {"a:b_c", "a:b_c", "a:b_c", "a:b_c"},
      {"", "", "", ""},
      {"my.metric", "my_metric", "my_dot_metric", "U__my_2e_metric"},
      {"my_metric.x", "my_metric_x", "my__metric_dot_x", "U__my__metric_2e_x"},
      {"1abc", "_abc", "__abc", "U___31_abc"},
      {"caf\xc3\xa9", "caf_", "caf__", "U__caf_e9_"},
      {"a\xff", "a_", "a__", "U__a_FFFD_"},
      {"x\xf0\x9f\x98\x80y", "x_y", "x__y", "U__x_1f600_y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kUnderscores), c.underscores) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kDots), c.dots) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kValues), c.values) << c.name;
    // No column is needed for this scheme, which leaves even invalid UTF-8 as it is.
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::kAllowUtf8), c.name);
  }
}

TEST(PromEscaping, SchemeNames) {
  for (auto s : {EscapingScheme::kAllowUtf8, EscapingScheme::kUnderscores, EscapingScheme::kDots,
                 EscapingScheme::kValues}) {
    EXPECT_EQ(ParseEscapingScheme(EscapingSchemeName(s)), s);
  }
  EXPECT_EQ(EscapingSchemeName(EscapingScheme::kAllowUtf8), "allow-utf-8");
  // Neither a different case nor an empty name falls back to a default scheme.
  EXPECT_EQ(ParseEscapingScheme("Underscores"), std::nullopt);
  EXPECT_EQ(ParseEscapingScheme(""), std::nullopt);
}

}  // namespace
}  // namespace prom
