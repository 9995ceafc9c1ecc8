/*
 * Formats each fault as soon as it is added and keeps only the joined text, so no node needs to
 * outlive Add.
 */
#include "platform/yaml/type_errors.h"

#include <fmt/format.h>

namespace yaml {

std::string ShownValue(std::string_view text) {
  if (text.size() > 10) return std::string(text.substr(0, 7)) + "...";
  return std::string(text);
}

void TypeErrors::Add(const Node& node, std::string_view tag, std::string_view type_name) {
  std::string value;
  // For mappings and sequences `value` stays empty, leading space included, so the message closes
  // up.
  if (node.kind == NodeKind::kScalar) value = " `" + ShownValue(node.text) + "`";
  lines_ += fmt::format("\n  line {}: cannot unmarshal {}{} into {}", node.line, tag, value, type_name);
}

core::Error TypeErrors::ToError() const {
  if (lines_.empty()) return {};
  return core::Error::New("yaml: unmarshal errors:" + lines_);
}

}  // namespace yaml
