// Gathering's checks and result. FamilyBuilder takes the samples of one
// gather one at a time, checks each, files those that pass into their
// families and keeps the errors of those that do not; Finish sorts the
// families by name and each family's samples by label values, and leaves out
// families without samples. A FamilyBuilder is used by one gather only and is
// not safe for concurrent use (the registry serialises Add).
#pragma once

#include "platform/core/error.h"
#include "platform/prom/family.h"
#include "platform/prom/sample.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace prom {

struct Gathered {
  std::vector<MetricFamily> families;
  std::vector<core::Error> errors;

  // All errors as one; see JoinErrors.
  core::Error error() const;
};

// No error for an empty list, the error itself for one, and for several an
// error whose text is "<n> error(s) occurred:" followed by "\n* <text>" per
// error.
core::Error JoinErrors(const std::vector<core::Error>& errors);

class FamilyBuilder {
 public:
  // `registered_ids`: the ids of all announced descriptors, when the sample
  // comes from a collector that announced its own; nullptr for an unchecked
  // collector, whose descriptors are not looked up.
  void Add(Sample sample, const std::set<std::string>* registered_ids);
  Gathered Finish() &&;

 private:
  // `family`: the sample's family when it has one already.
  core::Error Check(const Sample& sample, const std::set<std::string>* registered_ids, const MetricFamily* family);
  core::Error CheckNewFamilyName(const std::string& name, MetricType type) const;
  // The family of that name, or nullptr.
  MetricFamily* Find(std::string_view name);
  const MetricFamily* Find(std::string_view name) const;
  // Files a new family (whose name no family has) at the end of families_.
  MetricFamily& Append(MetricFamily family);

  // In the order they first came; sorted by Finish. Found through `index_`:
  // open addressing over the families' positions plus one (0: a free slot),
  // its size a power of two and at least twice the families' count. A
  // family's name is its own key, so growing `families_` moves no key.
  std::vector<MetricFamily> families_;
  std::vector<uint32_t> index_;
  std::set<std::string> seen_;  // name and label pairs of every filed sample with labels
  std::vector<core::Error> errors_;
};

}  // namespace prom
