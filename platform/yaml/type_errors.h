// Gathers the type errors of one decoding and renders them as one error:
// "yaml: unmarshal errors:" followed, per fault, by
// "\n  line N: cannot unmarshal <tag>[ `<value>`] into <type>", where a
// value longer than 10 bytes shows as its first 7 bytes and "...".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/yaml/node.h"

namespace yaml {

class TypeErrors {
 public:
  // `node` could not become a value of `type_name`; `tag` is its short tag.
  void Add(const Node& node, std::string_view tag, std::string_view type_name);

  bool empty() const { return lines_.empty(); }
  // The gathered faults as one error; no error when there were none.
  core::Error ToError() const;

 private:
  std::string lines_;
};

// A scalar's text as type errors show it: cut to 7 bytes and "..." when
// longer than 10 bytes.
std::string ShownValue(std::string_view text);

}  // namespace yaml
