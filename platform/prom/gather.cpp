#include "platform/prom/gather.h"

#include "platform/core/text.h"
#include "platform/prom/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace prom {
namespace {

// The byte 0xff occurs in no valid UTF-8 text, so it cannot be part of a label value that passed
// Check.
constexpr char kSep = '\xff';

// The families most gathers file (a scrape's are eighteen or nineteen).
constexpr size_t kUsualFamilies = 32;
// The most families a thread keeps for its next gather.
constexpr size_t kMostRecycled = 64;

// The families a gather on this thread handed back, for the next one.
thread_local std::vector<MetricFamily> t_spare_families;

// name{a="x",b="y"}, for error texts.
std::string Show(const std::string& name, const std::vector<LabelPair>& labels) {
  std::string out = name + "{";
  for (size_t i = 0; i < labels.size(); i++) {
    if (i > 0) out += ",";
    out += labels[i].name + "=" + core::Quote(labels[i].value);
  }
  return out + "}";
}

bool IsSummaryOrHistogram(MetricType t) { return t == MetricType::kSummary || t == MetricType::kHistogram; }

// The names a summary or histogram family also writes its samples under.
std::vector<std::string> DerivedNames(const std::string& name, MetricType type) {
  // A histogram "x" gives x_count, x_sum and x_bucket, a summary the first two, other types
  // nothing.
  std::vector<std::string> out;
  if (!IsSummaryOrHistogram(type)) return out;
  out = {name + "_count", name + "_sum"};
  if (type == MetricType::kHistogram) out.push_back(name + "_bucket");
  return out;
}

// Compares label values by position, as byte strings ("10" comes before "9"); when the shared
// positions are equal, the sample with fewer labels is first. Names are not compared, so {a="1"}
// and {b="1"} tie, and the stable sort in Finish keeps them in the order they were added.
bool LabelValuesLess(const Metric& a, const Metric& b) {
  const size_t n = std::min(a.labels.size(), b.labels.size());
  for (size_t i = 0; i < n; i++) {
    if (a.labels[i].value != b.labels[i].value) return a.labels[i].value < b.labels[i].value;
  }
  return a.labels.size() < b.labels.size();
}

// Sorts `families` by name (names are unique): the positions are sorted,
// then each family is moved once to its place, where sorting the families
// themselves would move each of them many times. A usual gather's positions
// take no room from the heap.
void SortByName(std::vector<MetricFamily>& families) {
  const size_t n = families.size();
  uint32_t on_stack[64];
  std::vector<uint32_t> on_heap(n > std::size(on_stack) ? n : 0);
  uint32_t* const order = on_heap.empty() ? on_stack : on_heap.data();
  for (size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) { return families[a].name < families[b].name; });
  // Each cycle of the permutation in turn: the family at its start is set
  // aside, and each place of the cycle takes the family that belongs there
  // (order[k] is where the family for place k is); a place that has its
  // family is marked as its own.
  for (size_t start = 0; start < n; start++) {
    if (order[start] == start) continue;
    MetricFamily first = std::move(families[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      families[at] = std::move(families[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    families[at] = std::move(first);
    order[at] = static_cast<uint32_t>(at);
  }
}

}  // namespace

core::Error JoinErrors(const std::vector<core::Error>& errors) {
  if (errors.empty()) return {};
  if (errors.size() == 1) return errors.front();
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const auto& e : errors) text += fmt::format("\n* {}", e.message());
  return core::Error::New(std::move(text));
}

core::Error Gathered::error() const { return JoinErrors(errors); }

FamilyBuilder::FamilyBuilder() : spare_(std::move(t_spare_families)) { t_spare_families.clear(); }

void FamilyBuilder::Recycle(std::vector<MetricFamily> families) {
  if (families.size() > kMostRecycled) return;
  t_spare_families = std::move(families);
}

void FamilyBuilder::Add(Sample sample, const std::set<std::string>* registered_ids) {
  // (std::stable_sort takes a buffer from the heap even for one element.)
  if (sample.labels.size() > 1) {
    std::stable_sort(sample.labels.begin(), sample.labels.end(),
                     [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  }
  const std::string& name = sample.desc.fq_name();
  MetricFamily* family = Find(name);
  if (auto err = Check(sample, registered_ids, family)) {
    errors_.push_back(std::move(err));
    return;
  }
  if (!family) family = &Append(name, sample.desc.help(), sample.type);
  family->metrics.push_back(
      Metric{std::move(sample.labels), sample.value, std::move(sample.summary), std::move(sample.histogram)});
}

const MetricFamily* FamilyBuilder::Find(std::string_view name) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(name) & mask;; slot = (slot + 1) & mask) {
    if (index_[slot] == 0) return nullptr;
    const MetricFamily& family = families_[index_[slot] - 1];
    if (family.name == name) return &family;
  }
}

MetricFamily* FamilyBuilder::Find(std::string_view name) {
  return const_cast<MetricFamily*>(std::as_const(*this).Find(name));
}

MetricFamily& FamilyBuilder::Append(const std::string& name, const std::string& help, MetricType type) {
  // Room for a usual gather's families from the first one on: growing one
  // at a time moves every family filed so far at each step, and refiles
  // them all in the index.
  if (families_.empty()) families_.reserve(kUsualFamilies);
  if (spare_.empty()) {
    families_.push_back(MetricFamily{name, help, type, {}});
  } else {
    // Every field overwritten; the strings and the list keep their room.
    families_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    MetricFamily& family = families_.back();
    family.name.assign(name);
    family.help.assign(help);
    family.type = type;
    family.metrics.clear();
  }
  auto file = [this](size_t position) {
    const size_t mask = index_.size() - 1;
    size_t slot = std::hash<std::string_view>{}(families_[position].name) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(position + 1);
  };
  if (index_.size() < 2 * families_.size()) {
    index_.assign(std::max<size_t>(2 * kUsualFamilies, 2 * index_.size()), 0);
    for (size_t i = 0; i < families_.size(); i++) file(i);
  } else {
    file(families_.size() - 1);
  }
  return families_.back();
}

// Returns the error of the first rule the sample breaks. Besides checking, it records a labelled
// sample in seen_, so it must run once per sample.
core::Error FamilyBuilder::Check(const Sample& sample, const std::set<std::string>* registered_ids,
                                 const MetricFamily* family) {
  if (sample.error) return sample.error;
  const Desc& desc = sample.desc;
  if (desc.error()) return desc.error();
  const std::string& name = desc.fq_name();
  if (registered_ids != nullptr && !registered_ids->contains(desc.id())) {
    return core::Error::New(
        fmt::format("collected metric {} with unregistered descriptor {}", core::Quote(name), desc.String()));
  }

  // The sample as the error texts show it, made only for an error.
  auto shown = [&] { return Show(name, sample.labels); };
  for (size_t i = 0; i < sample.labels.size(); i++) {
    const LabelPair& label = sample.labels[i];
    if (i > 0 && sample.labels[i - 1].name == label.name) {
      return core::Error::New(fmt::format("collected metric {} has two or more labels with the same name: {}", shown(),
                                          core::Quote(label.name)));
    }
    if (!IsValidLabelName(label.name)) {
      return core::Error::New(
          fmt::format("collected metric {} has a label with an invalid name: {}", shown(), core::Quote(label.name)));
    }
    if (!core::IsValidUtf8(label.value)) {
      return core::Error::New(fmt::format("collected metric {} has a label named {} whose value is not valid UTF-8",
                                          shown(), core::Quote(label.name)));
    }
    // The text format writes these labels itself, for quantiles and buckets. The rule depends on
    // the type: a gauge may have an "le" label.
    if ((sample.type == MetricType::kSummary && label.name == "quantile") ||
        (sample.type == MetricType::kHistogram && label.name == "le")) {
      return core::Error::New(fmt::format("collected {} {} must not have an explicit {} label", TypeName(sample.type),
                                          shown(), core::Quote(label.name)));
    }
  }

  // An existing family passed the name checks when it was created, so those run just for a new
  // name.
  if (family) {
    if (family->help != desc.help()) {
      return core::Error::New(fmt::format("collected metric {} has help {} but should have {}", shown(),
                                          core::Quote(desc.help()), core::Quote(family->help)));
    }
    if (family->type != sample.type) {
      return core::Error::New(fmt::format("collected metric {} is a {} but should be a {}", shown(),
                                          TypeName(sample.type), TypeName(family->type)));
    }
  } else if (auto err = CheckNewFamilyName(name, sample.type)) {
    return err;
  }

  // A sample without labels repeats an earlier one exactly when its family
  // already holds one without labels; only labelled samples need a key.
  if (sample.labels.empty()) {
    const bool repeated = family && std::any_of(family->metrics.begin(), family->metrics.end(),
                                                [](const Metric& m) { return m.labels.empty(); });
    if (repeated) {
      return core::Error::New(
          fmt::format("collected metric {} was collected before with the same name and label values", shown()));
    }
    return {};
  }
  // The separators keep the pairs apart: without them a="bc" and ab="c" would both run together as
  // "abc".
  std::string key = name;
  for (const auto& label : sample.labels) {
    key += kSep;
    key += label.name;
    key += kSep;
    key += label.value;
  }
  // This stays the last check: a key stored for a sample that is then refused would make a later
  // good one look like a repeat.
  if (!seen_.insert(std::move(key)).second) {
    return core::Error::New(
        fmt::format("collected metric {} was collected before with the same name and label values", shown()));
  }
  return {};
}

core::Error FamilyBuilder::CheckNewFamilyName(const std::string& name, MetricType type) const {
  // A plain name that is a derived name of an existing summary or histogram.
  for (std::string_view suffix : {"_count", "_sum", "_bucket"}) {
    if (!name.ends_with(suffix)) continue;
    const MetricFamily* base = Find(std::string_view(name).substr(0, name.size() - suffix.size()));
    if (!base || !IsSummaryOrHistogram(base->type)) continue;
    const auto derived = DerivedNames(base->name, base->type);
    if (std::find(derived.begin(), derived.end(), name) == derived.end()) continue;
    return core::Error::New(fmt::format("collected metric named {} collides with previously collected {} named {}",
                                        core::Quote(name), TypeName(base->type), core::Quote(base->name)));
  }
  // A summary or histogram one of whose derived names is an existing family.
  for (const auto& derived : DerivedNames(name, type)) {
    if (Find(derived)) {
      return core::Error::New(fmt::format("collected {} named {} collides with previously collected metric named {}",
                                          TypeName(type), core::Quote(name), core::Quote(derived)));
    }
  }
  return {};
}

Gathered FamilyBuilder::Finish() && {
  Gathered out;
  out.errors = std::move(errors_);
  out.families = std::move(families_);
  std::erase_if(out.families, [](const MetricFamily& family) { return family.metrics.empty(); });
  SortByName(out.families);
  for (MetricFamily& family : out.families) {
    if (family.metrics.size() > 1) std::stable_sort(family.metrics.begin(), family.metrics.end(), LabelValuesLess);
  }
  return out;
}

}  // namespace prom
