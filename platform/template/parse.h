// ParseTree: reads template text into a tree of nodes. Actions sit between
// "{{" and "}}", with optional blanks inside: "{{.Field}}" inserts a field of
// the dot, "{{.}}" the dot itself, and "{{range .Field}}...{{end}}" (or
// "{{range .}}") repeats its body once per element of a list, with the element
// as the dot. All other text is kept as it is.
// Errors read "template: NAME:LINE: REASON", LINE counted from 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace tmpl {

struct Node {
  enum class Kind { kText, kValue, kRange };
  Kind kind = Kind::kText;
  std::string text;        // kText: the text; kValue, kRange: the field name, "" for the dot
  int line = 1;            // the line where the node begins
  std::vector<Node> body;  // kRange: what is repeated
};

core::Result<std::vector<Node>> ParseTree(std::string_view name, std::string_view text);

// "template: NAME:LINE: REASON".
core::Error TemplateError(std::string_view name, int line, std::string_view reason);
// The field reference as written in a template: "." or ".Field".
std::string FieldRef(std::string_view field);

}  // namespace tmpl
