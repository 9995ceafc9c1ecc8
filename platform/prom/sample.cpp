/*
 * Builds samples from a descriptor and the caller's values. The builders for one-value, summary
 * and histogram samples share MakeLabels, which validates and sorts the labels, and then fill in
 * the fields of their own type; its error is returned in place of a sample. NewInvalidMetric skips
 * that step, since its sample only carries an error.
 */
#include "platform/prom/sample.h"

#include "platform/core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace prom {
namespace {

// The sample's label pairs, or the error that stops it from being built.
core::Result<std::vector<LabelPair>> MakeLabels(const Desc& desc, std::vector<std::string>& values) {
  // Comes first, so a bad descriptor is reported as such and not as a wrong number of values.
  if (desc.error()) return desc.error();
  const auto& names = desc.variable_labels();
  if (values.size() != names.size()) {
    return core::Error::New(fmt::format("inconsistent label cardinality for metric {}: expected {} label values but got {}",
                                        core::Quote(desc.fq_name()), names.size(), values.size()));
  }
  std::vector<LabelPair> labels;
  labels.reserve(names.size() + desc.const_labels().size());
  for (size_t i = 0; i < names.size(); i++) {
    if (!core::IsValidUtf8(values[i])) {
      return core::Error::New(fmt::format("label value {} is not valid UTF-8", core::Quote(values[i])));
    }
    // Empties the caller's string, which is why the check above has to come first; the builders
    // pass their own by-value copy.
    labels.push_back({names[i], std::move(values[i])});
  }
  for (const auto& [name, value] : desc.const_labels()) labels.push_back({name, value});
  // Values were paired with names by position, so sorting has to wait until now: variable labels
  // zeta, alpha and constant mid become alpha, mid, zeta.
  std::sort(labels.begin(), labels.end(), [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  return labels;
}

}  // namespace

core::Result<Sample> NewConstMetric(const Desc& desc, MetricType type, double value,
                                    std::vector<std::string> label_values) {
  // Tested before the labels, so the type error wins even if the descriptor is invalid too.
  if (type == MetricType::kSummary || type == MetricType::kHistogram) {
    return core::Error::New(fmt::format("a one-value sample cannot be of type {}", TypeName(type)));
  }
  auto labels = MakeLabels(desc, label_values);
  if (!labels) return labels.error();
  Sample s;
  s.desc = desc;
  s.type = type;
  s.labels = std::move(labels).value();
  s.value = value;
  return s;
}

Sample MustNewConstMetric(const Desc& desc, MetricType type, double value, std::vector<std::string> label_values) {
  auto sample = NewConstMetric(desc, type, value, std::move(label_values));
  if (!sample) {
    std::fprintf(stderr, "fatal: building a sample of %s: %s\n", desc.fq_name().c_str(),
                 sample.error().message().c_str());
    // Ends the process without unwinding, so callers never see a failed result.
    std::abort();
  }
  return std::move(sample).value();
}

core::Result<Sample> NewConstSummary(const Desc& desc, uint64_t count, double sum,
                                     const std::map<double, double>& quantiles,
                                     std::vector<std::string> label_values) {
  auto labels = MakeLabels(desc, label_values);
  if (!labels) return labels.error();
  Sample s;
  s.desc = desc;
  s.type = MetricType::kSummary;
  s.labels = std::move(labels).value();
  s.summary.count = count;
  s.summary.sum = sum;
  // The map iterates by ascending key, so the quantiles come out sorted and without duplicates.
  for (const auto& [q, v] : quantiles) s.summary.quantiles.push_back({q, v});
  return s;
}

core::Result<Sample> NewConstHistogram(const Desc& desc, uint64_t count, double sum,
                                       const std::map<double, uint64_t>& buckets,
                                       std::vector<std::string> label_values) {
  auto labels = MakeLabels(desc, label_values);
  if (!labels) return labels.error();
  Sample s;
  s.desc = desc;
  s.type = MetricType::kHistogram;
  s.labels = std::move(labels).value();
  s.histogram.count = count;
  s.histogram.sum = sum;
  // Counts are taken as already cumulative; nothing here adds them up or compares them with count.
  for (const auto& [bound, n] : buckets) s.histogram.buckets.push_back({bound, n});
  return s;
}

// Labels stay empty and the descriptor's own error is not consulted, so this works with an invalid
// descriptor as well.
Sample NewInvalidMetric(const Desc& desc, core::Error error) {
  Sample s;
  s.desc = desc;
  s.error = std::move(error);
  return s;
}

}  // namespace prom
