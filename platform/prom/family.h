// The plain data that gathering produces and the encoders write: metric
// families, each with its samples. No behaviour beyond naming the types;
// values, not handles, so a gathered result can travel between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace prom {

enum class MetricType { kCounter, kGauge, kUntyped, kSummary, kHistogram };

// "counter", "gauge", "untyped", "summary", "histogram": the word of the
// text format's TYPE line.
std::string_view TypeName(MetricType type);

struct LabelPair {
  std::string name;
  std::string value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

struct Quantile {
  double quantile = 0;
  double value = 0;
  friend bool operator==(const Quantile&, const Quantile&) = default;
};

struct Bucket {
  double upper_bound = 0;
  uint64_t cumulative_count = 0;
  friend bool operator==(const Bucket&, const Bucket&) = default;
};

struct Summary {
  uint64_t count = 0;
  double sum = 0;
  std::vector<Quantile> quantiles;  // ordered by quantile
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Histogram {
  uint64_t count = 0;
  double sum = 0;
  std::vector<Bucket> buckets;  // ordered by upper bound; +Inf may be left out
  friend bool operator==(const Histogram&, const Histogram&) = default;
};

// One sample of a family. `value` holds a counter's, gauge's or untyped
// sample; a summary or histogram sample uses its own field instead.
struct Metric {
  std::vector<LabelPair> labels;  // sorted by name
  double value = 0;
  Summary summary;
  Histogram histogram;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kUntyped;
  std::vector<Metric> metrics;
};

}  // namespace prom
