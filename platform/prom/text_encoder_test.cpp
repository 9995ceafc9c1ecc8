/*
 * Compares the encoder's output with whole expected texts. Three of the cases send samples through
 * Gather, so they also depend on how a registry groups and sorts them, while the escaping case
 * builds its families by hand. The locale case repeats the demo text with a decimal comma in
 * force.
 */
#include "platform/prom/text_encoder.h"

#include "platform/prom/float_format.h"
#include "platform/prom/gather_sync.h"
#include "platform/prom/test_collector.h"
#include "platform/prom/test_locale.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

// Register and the gathering report a fault as an error that tests true, hence EXPECT_FALSE. The
// collector announces no descriptors here, as its second argument is left out.
std::vector<MetricFamily> Gather(std::vector<Sample> samples) {
  Registry r;
  EXPECT_FALSE(r.Register(std::make_shared<testing::FixedCollector>(std::move(samples))));
  Gathered g = GatherSync(r);
  EXPECT_FALSE(g.error()) << g.error().message();
  return g.families;
}

// The samples start with demo_c in mixed order, while the expected text is sorted by family and
// label.
TEST(PromTextEncoder, GoldenDemo) {
  EXPECT_EQ(EncodeText(Gather(testing::DemoSamples()), EscapingScheme::kUnderscores), testing::kDemoText);
}

TEST(PromTextEncoder, SummaryAndHistogram) {
  Desc rpc("rpc_seconds", "RPC latency.", {"method"});
  Desc size("size_bytes", "Sizes.");
  // The last histogram bucket holds 7 of 9 observations, so the expected +Inf line must show the
  // count and not repeat the 7.
  auto families = Gather({
      NewConstSummary(rpc, 300, 120.5, {{0.5, 0.25}, {0.99, 1.5}}, {"get"}).value(),
      NewConstHistogram(size, 9, 4200, {{100, 3}, {1000, 7}}).value(),
  });
  EXPECT_EQ(EncodeText(families, EscapingScheme::kUnderscores),
            "# HELP rpc_seconds RPC latency.\n"
            "# TYPE rpc_seconds summary\n"
            "rpc_seconds{method=\"get\",quantile=\"0.5\"} 0.25\n"
            "rpc_seconds{method=\"get\",quantile=\"0.99\"} 1.5\n"
            "rpc_seconds_sum{method=\"get\"} 120.5\n"
            "rpc_seconds_count{method=\"get\"} 300\n"
            "# HELP size_bytes Sizes.\n"
            "# TYPE size_bytes histogram\n"
            "size_bytes_bucket{le=\"100\"} 3\n"
            "size_bytes_bucket{le=\"1000\"} 7\n"
            "size_bytes_bucket{le=\"+Inf\"} 9\n"
            "size_bytes_sum 4200\n"
            "size_bytes_count 9\n");
}

TEST(PromTextEncoder, EscapesNamesAndSkipsEmptyFamilies) {
  // The empty help leaves a blank at the end of the expected HELP line, since the space after the
  // name is written regardless.
  MetricFamily dotted{"my.metric", "", MetricType::kGauge, {Metric{{}, 3, {}, {}}}};
  MetricFamily empty{"nothing", "h", MetricType::kGauge, {}};
  const std::vector<MetricFamily> families{dotted, empty};
  EXPECT_EQ(EncodeText(families, EscapingScheme::kUnderscores),
            "# HELP my_metric \n# TYPE my_metric gauge\nmy_metric 3\n");
  EXPECT_EQ(EncodeText(families, EscapingScheme::kDots),
            "# HELP my_dot_metric \n# TYPE my_dot_metric gauge\nmy_dot_metric 3\n");
}

TEST(PromTextEncoder, IndependentOfTheLocale) {
  // Gathered before the switch, so that just the formatting runs under the comma locale.
  const auto families = Gather(testing::DemoSamples());
  testing::ScopedCommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be set up";
  EXPECT_EQ(FormatFloat(1.5), "1.5");
  EXPECT_EQ(FormatFloat(1234567.5), "1.2345675e+06");
  EXPECT_EQ(EncodeText(families, EscapingScheme::kUnderscores), testing::kDemoText);
}

}  // namespace
}  // namespace prom
