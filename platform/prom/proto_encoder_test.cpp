/*
 * Checks the encoder in two ways: delimited output is parsed back and compared field by field,
 * while the text forms are compared with whole expected strings. Most input passes through a real
 * registry, so its order and grouping are those of a gather; the last test builds families by
 * hand. Sizes are asserted before elements are indexed, so a short result ends the test instead of
 * reading past the end.
 */
#include "platform/prom/proto_encoder.h"

#include "platform/prom/gather_sync.h"
#include "platform/prom/test_collector.h"
#include "platform/prom/test_decode.h"
#include "platform/prom/test_locale.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace prom {
namespace {

namespace pb = io::prometheus::client;

// The registry lives only for this call; the families are returned by value. Register returns an
// error that tests false on success, hence EXPECT_FALSE.
std::vector<MetricFamily> Gather(std::vector<Sample> samples) {
  Registry r;
  EXPECT_FALSE(r.Register(std::make_shared<testing::FixedCollector>(std::move(samples))));
  return GatherSync(r).families;
}

TEST(PromProtoEncoder, DelimitedReadsBack) {
  const auto families = Gather(testing::DemoSamples());
  const auto parsed = testing::ParseDelimited(EncodeProto(families, ProtoEncoding::kDelimited, EscapingScheme::kUnderscores));
  ASSERT_EQ(parsed.size(), 3u);

  EXPECT_EQ(parsed[0].name(), "demo_a_total");
  EXPECT_EQ(parsed[0].help(), "Total things seen.");
  EXPECT_EQ(parsed[0].type(), pb::COUNTER);
  ASSERT_EQ(parsed[0].metric_size(), 1);
  EXPECT_EQ(parsed[0].metric(0).counter().value(), 1234);
  EXPECT_EQ(parsed[0].metric(0).label_size(), 0);

  EXPECT_EQ(parsed[1].help(), "Gauge with a backslash \\ and\na line feed");  // unescaped in protobuf
  EXPECT_EQ(parsed[1].type(), pb::GAUGE);
  // Needed beside the value check: reading an absent gauge also yields 0, so the value alone would
  // not show that the field was written.
  ASSERT_TRUE(parsed[1].metric(0).has_gauge());
  EXPECT_EQ(parsed[1].metric(0).gauge().value(), 0);

  const pb::MetricFamily& c = parsed[2];
  EXPECT_EQ(c.name(), "demo_c");
  EXPECT_EQ(c.type(), pb::UNTYPED);
  ASSERT_EQ(c.metric_size(), 8);
  std::vector<std::string> values;
  for (const auto& m : c.metric()) {
    ASSERT_EQ(m.label_size(), 1);
    EXPECT_EQ(m.label(0).name(), "case");
    EXPECT_TRUE(m.has_untyped());
    // An untyped sample must set no other kind, and no timestamp is expected on it.
    EXPECT_FALSE(m.has_gauge() || m.has_counter() || m.has_timestamp_ms());
    values.push_back(m.label(0).value());
  }
  // The samples come out sorted by label value, and the indices below rely on that: 0 is "big", 2
  // is "nan", 7 is "tiny".
  EXPECT_EQ(values, (std::vector<std::string>{"big", "inf", "nan", "neg_inf", "one", "quote \" back \\ nl \n",
                                              "small", "tiny"}));
  EXPECT_EQ(c.metric(0).untyped().value(), 1e6);
  EXPECT_EQ(c.metric(1).untyped().value(), std::numeric_limits<double>::infinity());
  // NaN compares unequal to itself, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(c.metric(2).untyped().value()));
  EXPECT_EQ(c.metric(3).untyped().value(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(c.metric(7).untyped().value(), 1e-05);
}

// One summary and one histogram, with numbers that differ from field to field, so that swapped
// fields would show.
TEST(PromProtoEncoder, SummaryAndHistogram) {
  const auto families = Gather({
      NewConstSummary(Desc("rpc_seconds", "h", {"method"}), 300, 120.5, {{0.5, 0.25}}, {"get"}).value(),
      NewConstHistogram(Desc("size_bytes", "h"), 9, 4200, {{100, 3}, {1000, 7}}).value(),
  });
  const auto parsed = testing::ParseDelimited(EncodeProto(families, ProtoEncoding::kDelimited, EscapingScheme::kUnderscores));
  ASSERT_EQ(parsed.size(), 2u);
  const pb::Summary& s = parsed[0].metric(0).summary();
  EXPECT_EQ(parsed[0].type(), pb::SUMMARY);
  EXPECT_EQ(s.sample_count(), 300u);
  EXPECT_EQ(s.sample_sum(), 120.5);
  ASSERT_EQ(s.quantile_size(), 1);
  EXPECT_EQ(s.quantile(0).quantile(), 0.5);
  EXPECT_EQ(s.quantile(0).value(), 0.25);
  const pb::Histogram& h = parsed[1].metric(0).histogram();
  EXPECT_EQ(parsed[1].type(), pb::HISTOGRAM);
  EXPECT_EQ(h.sample_count(), 9u);
  EXPECT_EQ(h.sample_sum(), 4200);
  // Two buckets in, two out: no infinite bucket is added, although the sample count of 9 exceeds
  // the last cumulative count of 7, leaving two observations above 1000.
  ASSERT_EQ(h.bucket_size(), 2);
  EXPECT_EQ(h.bucket(1).upper_bound(), 1000);
  EXPECT_EQ(h.bucket(1).cumulative_count(), 7u);
}

TEST(PromProtoEncoder, TextForms) {
  const auto families = Gather({MustNewConstMetric(Desc("a", "A"), MetricType::kGauge, 1.5),
                                MustNewConstMetric(Desc("b", "B", {"k"}), MetricType::kCounter, 2, {"v"})});
  // Each family ends in two line feeds, the one that closes the printed message and the one the
  // encoder adds.
  const std::string expected_text =
      "name: \"a\"\nhelp: \"A\"\ntype: GAUGE\nmetric {\n  gauge {\n    value: 1.5\n  }\n}\n\n"
      "name: \"b\"\nhelp: \"B\"\ntype: COUNTER\nmetric {\n  label {\n    name: \"k\"\n    value: \"v\"\n  }\n"
      "  counter {\n    value: 2\n  }\n}\n\n";
  const std::string expected_compact =
      "name: \"a\" help: \"A\" type: GAUGE metric { gauge { value: 1.5 } }\n"
      "name: \"b\" help: \"B\" type: COUNTER metric { label { name: \"k\" value: \"v\" } counter { value: 2 } }\n";
  EXPECT_EQ(EncodeProto(families, ProtoEncoding::kText, EscapingScheme::kUnderscores), expected_text);
  EXPECT_EQ(EncodeProto(families, ProtoEncoding::kCompactText, EscapingScheme::kUnderscores), expected_compact);

  // The same families are encoded again under a locale with a decimal comma: 1.5 must not turn
  // into "1,5". The plain comparisons come first, so they have run even where the locale is
  // unavailable and the rest is skipped.
  testing::ScopedCommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be set up";
  EXPECT_EQ(EncodeProto(families, ProtoEncoding::kText, EscapingScheme::kUnderscores), expected_text);
  EXPECT_EQ(EncodeProto(families, ProtoEncoding::kCompactText, EscapingScheme::kUnderscores), expected_compact);
}

TEST(PromProtoEncoder, EscapesNamesAndSkipsEmptyFamilies) {
  // Built by hand so that one family can have no samples.
  const std::vector<MetricFamily> families{
      MetricFamily{"my.metric", "h", MetricType::kGauge, {Metric{{}, 3, {}, {}}}},
      MetricFamily{"nothing", "h", MetricType::kGauge, {}},
  };
  const auto parsed = testing::ParseDelimited(EncodeProto(families, ProtoEncoding::kDelimited, EscapingScheme::kValues));
  ASSERT_EQ(parsed.size(), 1u);
  // The values scheme puts "U__" in front and writes the dot as its hexadecimal code between
  // underscores, "_2e_". An underscore in the name would be changed too, but this name has none.
  EXPECT_EQ(parsed[0].name(), "U__my_2e_metric");
}

}  // namespace
}  // namespace prom
