/*
 * Checks the sample builders on their own, without a registry or a gather. Successful builds are
 * compared field by field for label, quantile and bucket order, failing ones by their exact
 * message, and the variant that stops the process is run as a death test.
 */
#include "platform/prom/sample.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(PromSample, ConstMetricFillsAndSortsLabels) {
  // The values "z" and "a" belong to zeta and alpha by position; the constant mid must then land
  // between them after sorting.
  Desc d("x", "help", {"zeta", "alpha"}, {{"mid", "m"}});
  auto s = NewConstMetric(d, MetricType::kGauge, 2.5, {"z", "a"});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->type, MetricType::kGauge);
  EXPECT_EQ(s->value, 2.5);
  EXPECT_EQ(s->labels, (std::vector<LabelPair>{{"alpha", "a"}, {"mid", "m"}, {"zeta", "z"}}));
  EXPECT_FALSE(s->error);
}

TEST(PromSample, ConstMetricErrors) {
  Desc one("x", "h", {"a"});
  struct Case {
    // Each result is built while the table is initialised, so the loop only inspects finished
    // outcomes.
    core::Result<Sample> result;
    const char* error;
  } cases[] = {
      {NewConstMetric(one, MetricType::kGauge, 1), "inconsistent label cardinality for metric \"x\": expected 1 label values but got 0"},
      {NewConstMetric(one, MetricType::kGauge, 1, {"a", "b"}), "inconsistent label cardinality for metric \"x\": expected 1 label values but got 2"},
      {NewConstMetric(one, MetricType::kCounter, 1, {"\xc3\x28"}), "label value \"\\xc3(\" is not valid UTF-8"},
      {NewConstMetric(Desc("bad name", "h"), MetricType::kUntyped, 1), "\"bad name\" is not a valid metric name"},
      {NewConstMetric(Desc("x", "h"), MetricType::kSummary, 1), "a one-value sample cannot be of type summary"},
      {NewConstSummary(one, 1, 1, {}), "inconsistent label cardinality for metric \"x\": expected 1 label values but got 0"},
      {NewConstHistogram(Desc("x-y", "h"), 1, 1, {}), "\"x-y\" is not a valid metric name"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.error;
    EXPECT_EQ(c.result.error().message(), c.error);
  }
}

TEST(PromSample, SummaryAndHistogramKeepOrder) {
  // Quantiles are listed from high to low on purpose; 0.5 must come out ahead of 0.99.
  auto s = NewConstSummary(Desc("rt", "h"), 10, 4.5, {{0.99, 3}, {0.5, 1}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->summary, (Summary{10, 4.5, {{0.5, 1}, {0.99, 3}}}));
  auto h = NewConstHistogram(Desc("rt", "h"), 7, 2, {{1, 5}, {0.1, 2}});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->histogram, (Histogram{7, 2, {{0.1, 2}, {1, 5}}}));
}

TEST(PromSampleDeathTest, MustNewConstMetricStopsOnError) {
  // The statement runs in a child process, whose standard error is matched against the pattern, so
  // the abort does not end the test run.
  EXPECT_DEATH(MustNewConstMetric(Desc("x", "h", {"a"}), MetricType::kGauge, 1), "inconsistent label cardinality");
}

}  // namespace
}  // namespace prom
