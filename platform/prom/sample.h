// Sample: one metric value handed by a collector to the gatherer's sink,
// built for one collection from a descriptor. The builders check what they
// can (label count, UTF-8 values) and return the error instead of a sample;
// the gatherer checks every sample again, since a collector may fill one by
// hand. A sample may also stand for a failed collection (NewInvalidMetric):
// gathering then reports its error.
#pragma once

#include "platform/core/error.h"
#include "platform/prom/desc.h"
#include "platform/prom/family.h"

#include <map>
#include <string>
#include <vector>

namespace prom {

struct Sample {
  Desc desc;
  MetricType type = MetricType::kUntyped;
  std::vector<LabelPair> labels;  // constant and variable labels, sorted by name
  double value = 0;               // counter, gauge, untyped
  Summary summary;                // summary only
  Histogram histogram;            // histogram only
  core::Error error;              // set: this sample reports a failure
};

// A counter, gauge or untyped sample. `label_values` fill the descriptor's
// variable labels in their order. Fails with the descriptor's own error, when
// the number of values differs from the number of variable labels, when a
// value is not valid UTF-8, or for the summary and histogram types.
core::Result<Sample> NewConstMetric(const Desc& desc, MetricType type, double value,
                                    std::vector<std::string> label_values = {});
// The same for values that cannot be wrong; a failure is a programming error
// and stops the process with the error on standard error.
Sample MustNewConstMetric(const Desc& desc, MetricType type, double value,
                          std::vector<std::string> label_values = {});

// A summary sample; `quantiles` maps quantile to value.
core::Result<Sample> NewConstSummary(const Desc& desc, uint64_t count, double sum,
                                     const std::map<double, double>& quantiles,
                                     std::vector<std::string> label_values = {});
// A histogram sample; `buckets` maps upper bound to cumulative count.
core::Result<Sample> NewConstHistogram(const Desc& desc, uint64_t count, double sum,
                                       const std::map<double, uint64_t>& buckets,
                                       std::vector<std::string> label_values = {});

// A sample that makes gathering report `error` (never written out).
Sample NewInvalidMetric(const Desc& desc, core::Error error);

}  // namespace prom
