/*
 * Builds the immutable record behind a descriptor. The constructor validates the parts, keeps the
 * first error instead of throwing, derives both identity keys and only then freezes the record
 * behind a pointer to const. The keys are filled in for an invalid descriptor too, so the
 * accessors work either way.
 */
#include "platform/prom/desc.h"

#include "platform/core/text.h"
#include "platform/prom/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace prom {
namespace {

// Separates the parts of the identity keys; it cannot occur in valid UTF-8.
constexpr char kSep = '\xff';

// Stops at the first problem, in the order name, help, constant labels, variable labels; an empty
// Error means valid.
core::Error Check(const std::string& name, const std::string& help, const std::vector<std::string>& variable,
                  const Labels& constant) {
  if (!IsValidMetricName(name)) return core::Error::New(fmt::format("{} is not a valid metric name", core::Quote(name)));
  if (!core::IsValidUtf8(help)) {
    return core::Error::New(fmt::format("help text of metric {} is not valid UTF-8", core::Quote(name)));
  }
  std::set<std::string_view> seen;
  for (const auto& [label, value] : constant) {
    if (!IsValidLabelName(label)) {
      return core::Error::New(
          fmt::format("{} is not a valid label name for metric {}", core::Quote(label), core::Quote(name)));
    }
    if (!core::IsValidUtf8(value)) {
      return core::Error::New(fmt::format("label value {} is not valid UTF-8", core::Quote(value)));
    }
    // The result needs no look here, as the keys of a map are unique.
    seen.insert(label);
  }
  for (const auto& label : variable) {
    if (!IsValidLabelName(label)) {
      return core::Error::New(
          fmt::format("{} is not a valid label name for metric {}", core::Quote(label), core::Quote(name)));
    }
    // Catches a name repeated among the variable labels as well as one already used by a constant
    // label.
    if (!seen.insert(label).second) {
      return core::Error::New(
          fmt::format("duplicate label names in constant and variable labels for metric {}", core::Quote(name)));
    }
  }
  return {};
}

}  // namespace

Desc::Desc() {
  // Passing two strings picks the other constructor, so this does not recurse; default descriptors
  // then share this one record.
  static const Desc empty{std::string(), std::string()};
  d_ = empty.d_;
}

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels, Labels const_labels) {
  Data d{std::move(fq_name), std::move(help), std::move(variable_labels), std::move(const_labels), {}, {}, {}};
  // Reads the fields of d, because the parameters have been moved from.
  d.error = Check(d.fq_name, d.help, d.variable_labels, d.const_labels);
  d.id = d.fq_name;
  // The map's order makes the key independent of how the labels were listed: name x with k="1"
  // gives "x\xff1".
  for (const auto& [label, value] : d.const_labels) (d.id += kSep) += value;
  std::vector<std::string_view> names(d.variable_labels.begin(), d.variable_labels.end());
  for (const auto& entry : d.const_labels) names.push_back(entry.first);
  // Sorted with constant and variable names mixed, so neither order nor kind matters: help h with
  // a and b gives "h\xffa\xffb".
  std::sort(names.begin(), names.end());
  d.dim_key = d.help;
  for (auto n : names) (d.dim_key += kSep) += n;
  d_ = std::make_shared<const Data>(std::move(d));
}

std::string Desc::String() const {
  std::string constant;
  for (const auto& [label, value] : d_->const_labels) {
    if (!constant.empty()) constant += ",";
    constant += fmt::format("{}={}", label, core::Quote(value));
  }
  return fmt::format("{} (help {}, constant labels {{{}}}, variable labels [{}])", core::Quote(d_->fq_name),
                     core::Quote(d_->help), constant, fmt::join(d_->variable_labels, " "));
}

}  // namespace prom
