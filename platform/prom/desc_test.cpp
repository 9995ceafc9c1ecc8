/*
 * Checks the rules for metric and label names, how full names are joined, and what a descriptor
 * keeps, rejects and derives. Invalid descriptors are built like valid ones and then asked for
 * their error, as construction does not throw for them.
 */
#include "platform/prom/desc.h"

#include "platform/prom/names.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

// The two rules part in two places: a colon is allowed in metric names only, and a leading double
// underscore is refused for labels only.
TEST(PromNames, MetricAndLabelNames) {
  struct Case {
    const char* name;
    bool metric;
    bool label;
  } cases[] = {
      {"up", true, true},          {"zookeeper_up", true, true}, {"_x", true, true},
      {"a:b", true, false},        {":x", true, false},          {"x1", true, true},
      {"1x", false, false},        {"", false, false},           {"a-b", false, false},
      {"a.b", false, false},       {"__name__", true, false},    {"_", true, true},
      {"caf\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidMetricName(c.name), c.metric) << c.name;
    EXPECT_EQ(IsValidLabelName(c.name), c.label) << c.name;
  }
}

// An empty namespace or subsystem drops out together with its underscore, but an empty last part
// makes the whole result empty, whatever comes before it.
TEST(PromNames, BuildFQNameJoinsNonEmptyParts) {
  EXPECT_EQ(BuildFQName("zookeeper", "", "up"), "zookeeper_up");
  EXPECT_EQ(BuildFQName("a", "b", "c"), "a_b_c");
  EXPECT_EQ(BuildFQName("", "b", "c"), "b_c");
  EXPECT_EQ(BuildFQName("", "", "c"), "c");
  EXPECT_EQ(BuildFQName("a", "b", ""), "");
}

TEST(PromDesc, ValidDescriptor) {
  Desc d("zookeeper_server_state", "Server state (leader/follower)", {"state"}, {{"zone", "a"}});
  EXPECT_FALSE(d.error());
  EXPECT_EQ(d.fq_name(), "zookeeper_server_state");
  EXPECT_EQ(d.help(), "Server state (leader/follower)");
  EXPECT_EQ(d.variable_labels(), std::vector<std::string>{"state"});
  EXPECT_EQ(d.const_labels().at("zone"), "a");
}

// The default descriptor gives the same error as an empty name. Duplicates are tried both within
// the variable labels and between a variable and a constant one. "\xc3" opens a two-byte UTF-8
// sequence that never ends, and "\xff" cannot occur in UTF-8 at all.
TEST(PromDesc, InvalidDescriptorsCarryTheirError) {
  struct Case {
    Desc desc;
    const char* error;
  } cases[] = {
      {Desc("1up", "h"), "\"1up\" is not a valid metric name"},
      {Desc("", "h"), "\"\" is not a valid metric name"},
      {Desc(), "\"\" is not a valid metric name"},
      {Desc("up", "h", {"__x"}), "\"__x\" is not a valid label name for metric \"up\""},
      {Desc("up", "h", {"a-b"}), "\"a-b\" is not a valid label name for metric \"up\""},
      {Desc("up", "h", {}, {{"1a", "v"}}), "\"1a\" is not a valid label name for metric \"up\""},
      {Desc("up", "h", {}, {{"a", "\xff"}}), "label value \"\\xff\" is not valid UTF-8"},
      {Desc("up", "h", {"a", "a"}), "duplicate label names in constant and variable labels for metric \"up\""},
      {Desc("up", "h", {"a"}, {{"a", "v"}}), "duplicate label names in constant and variable labels for metric \"up\""},
      {Desc("up", "bad \xc3"), "help text of metric \"up\" is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Ends the test at a descriptor without an error, before its message is compared.
    ASSERT_TRUE(c.desc.error()) << c.error;
    EXPECT_EQ(c.desc.error().message(), c.error);
  }
}

// Two descriptors may share an id and differ in dimensions, or the reverse, so each key is tested
// while the other parts vary. In the dimension case a is variable on one side and constant on the
// other, and both keys are still "h\xffa\xffb".
TEST(PromDesc, IdentityKeys) {
  // Same name and constant label values: same id, whatever the help.
  EXPECT_EQ(Desc("x", "a", {}, {{"k", "1"}}).id(), Desc("x", "b", {"v"}, {{"k", "1"}}).id());
  EXPECT_NE(Desc("x", "a", {}, {{"k", "1"}}).id(), Desc("x", "a", {}, {{"k", "2"}}).id());
  // Help and label names, in any order: the dimensions.
  EXPECT_EQ(Desc("x", "h", {"a", "b"}).dim_key(), Desc("y", "h", {"b"}, {{"a", "1"}}).dim_key());
  // The help text alone is enough to change the dimensions.
  EXPECT_NE(Desc("x", "h", {"a"}).dim_key(), Desc("x", "other", {"a"}).dim_key());
}

}  // namespace
}  // namespace prom
