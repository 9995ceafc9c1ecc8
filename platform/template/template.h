// Template: a named plain text template, parsed once and rendered with a
// Value as often as needed. Values are inserted as they are, with no escaping
// of any kind. The actions are those of ParseTree (platform/template/parse.h).
// Parse and render errors read "template: NAME:LINE: REASON".
// A Template is immutable once parsed; Execute may run on many threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/template/parse.h"
#include "platform/template/value.h"

namespace tmpl {

class Template {
 public:
  static core::Result<Template> Parse(std::string name, std::string_view text);

  const std::string& name() const { return name_; }
  // Appends the rendering to `out`. On an error `out` keeps what was
  // rendered before the fault.
  core::Error Execute(std::string& out, const Value& data) const;

 private:
  Template(std::string name, std::vector<Node> root) : name_(std::move(name)), root_(std::move(root)) {}

  std::string name_;
  std::vector<Node> root_;
};

}  // namespace tmpl
