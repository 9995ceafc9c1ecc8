// FixedCollector: a collector for tests that announces the descriptors it is
// given and hands over the same samples on every collection.
#pragma once

#include "platform/prom/collector.h"

#include <cmath>
#include <limits>
#include <vector>

namespace prom::testing {

class FixedCollector : public Collector {
 public:
  explicit FixedCollector(std::vector<Sample> samples, std::vector<Desc> descs = {})
      : samples_(std::move(samples)), descs_(std::move(descs)) {}

  void Describe(DescSink& sink) override {
    for (const auto& d : descs_) sink.Add(d);
  }
  boost::asio::awaitable<void> Collect(MetricSink& sink) override {
    for (const auto& s : samples_) sink.Add(s);
    co_return;
  }

 private:
  std::vector<Sample> samples_;
  std::vector<Desc> descs_;
};

}  // namespace prom::testing

namespace prom::testing {

// A counter, a gauge with a help text to escape, and an untyped family with
// one label whose samples cover the value forms and label-value escaping.
inline std::vector<Sample> DemoSamples() {
  Desc a("demo_a_total", "Total things seen.");
  Desc b("demo_b_gauge", "Gauge with a backslash \\ and\na line feed");
  Desc c("demo_c", "Untyped \"with\" label.", {"case"});
  const double inf = std::numeric_limits<double>::infinity();
  return {
      MustNewConstMetric(c, MetricType::kUntyped, 1e-05, {"tiny"}),
      MustNewConstMetric(c, MetricType::kUntyped, 1e6, {"big"}),
      MustNewConstMetric(b, MetricType::kGauge, 0),
      MustNewConstMetric(c, MetricType::kUntyped, std::nan(""), {"nan"}),
      MustNewConstMetric(c, MetricType::kUntyped, inf, {"inf"}),
      MustNewConstMetric(c, MetricType::kUntyped, -inf, {"neg_inf"}),
      MustNewConstMetric(c, MetricType::kUntyped, 1, {"one"}),
      MustNewConstMetric(c, MetricType::kUntyped, 0.0001, {"small"}),
      MustNewConstMetric(c, MetricType::kUntyped, -2.5, {"quote \" back \\ nl \n"}),
      MustNewConstMetric(a, MetricType::kCounter, 1234),
  };
}

// DemoSamples in the text format, as gathering sorts them.
inline constexpr const char* kDemoText =
    "# HELP demo_a_total Total things seen.\n"
    "# TYPE demo_a_total counter\n"
    "demo_a_total 1234\n"
    "# HELP demo_b_gauge Gauge with a backslash \\\\ and\\na line feed\n"
    "# TYPE demo_b_gauge gauge\n"
    "demo_b_gauge 0\n"
    "# HELP demo_c Untyped \"with\" label.\n"
    "# TYPE demo_c untyped\n"
    "demo_c{case=\"big\"} 1e+06\n"
    "demo_c{case=\"inf\"} +Inf\n"
    "demo_c{case=\"nan\"} NaN\n"
    "demo_c{case=\"neg_inf\"} -Inf\n"
    "demo_c{case=\"one\"} 1\n"
    "demo_c{case=\"quote \\\" back \\\\ nl \\n\"} -2.5\n"
    "demo_c{case=\"small\"} 0.0001\n"
    "demo_c{case=\"tiny\"} 1e-05\n";

}  // namespace prom::testing
