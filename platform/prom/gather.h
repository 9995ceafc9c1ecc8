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
  // Takes the families this thread handed back last (see Recycle).
  FamilyBuilder();

  // `registered_ids`: the ids of all announced descriptors, when the sample
  // comes from a collector that announced its own; nullptr for an unchecked
  // collector, whose descriptors are not looked up.
  void Add(Sample sample, const std::set<std::string>* registered_ids);
  Gathered Finish() &&;

  // Keeps `families`, once written out, for the next FamilyBuilder made on
  // this thread: it files its families into them, overwriting every field,
  // so that the names, help texts and sample lists of a usual gather reuse
  // the room of the last one's instead of taking new room from the heap.
  // Nothing of their content survives. A gather of many families is let go
  // instead, so as not to keep its room.
  static void Recycle(std::vector<MetricFamily> families);

 private:
  // `family`: the sample's family when it has one already.
  core::Error Check(const Sample& sample, const std::set<std::string>* registered_ids, const MetricFamily* family);
  core::Error CheckNewFamilyName(const std::string& name, MetricType type) const;
  // The family of that name, or nullptr.
  MetricFamily* Find(std::string_view name);
  const MetricFamily* Find(std::string_view name) const;
  // Files a new family (whose name no family has) at the end of families_,
  // in a spare one when there is one.
  MetricFamily& Append(const std::string& name, const std::string& help, MetricType type);

  // In the order they first came; sorted by Finish. Found through `index_`:
  // open addressing over the families' positions plus one (0: a free slot),
  // its size a power of two and at least twice the families' count. A
  // family's name is its own key, so growing `families_` moves no key.
  std::vector<MetricFamily> families_;
  std::vector<uint32_t> index_;
  std::set<std::string> seen_;  // name and label pairs of every filed sample with labels
  std::vector<core::Error> errors_;
  std::vector<MetricFamily> spare_;  // a recycled gather's families, to be overwritten
};

}  // namespace prom
