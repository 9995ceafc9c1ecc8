/*
 * Renders a parsed tree depth first, appending to the caller's string. Execute makes a short-lived
 * Renderer that borrows the template's name and the output, and Render calls itself for each list
 * element with that element as the new dot. The first error travels up through the nested calls
 * and ends the rendering.
 */
#include "platform/template/template.h"

namespace tmpl {
namespace {

struct Renderer {
  const std::string& name;
  std::string& out;

  // The field of the dot that a node names; the dot itself for "".
  core::Result<const Value*> Lookup(const Node& n, const Value& dot) const {
    if (n.text.empty()) return &dot;
    const Record* record = dot.record();
    if (!record) return TemplateError(name, n.line, fmt::format("no field \"{}\" in a {}", n.text, dot.kind()));
    const Value* v = FindField(*record, n.text);
    if (!v) return TemplateError(name, n.line, fmt::format("no field \"{}\" in the record", n.text));
    return v;
  }

  core::Error Render(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) {
      if (n.kind == Node::Kind::kText) {
        out += n.text;
        continue;
      }
      auto found = Lookup(n, dot);
      if (!found) return found.error();
      // The Result holds a pointer into the caller's data, so nothing is copied.
      const Value& v = **found;
      if (n.kind == Node::Kind::kValue) {
        if (!v.text()) {
          return TemplateError(name, n.line, fmt::format("{{{{{}}}}} is a {}, not a text", FieldRef(n.text), v.kind()));
        }
        out += *v.text();
        continue;
      }
      if (!v.list()) {
        return TemplateError(name, n.line,
                             fmt::format("{{{{range {}}}}} over a {}, not a list", FieldRef(n.text), v.kind()));
      }
      // Names in the body are looked up in the element alone, not in the outer record. An empty
      // list skips the body, and with it any lookup error there.
      for (const Value& element : *v.list()) {
        if (core::Error err = Render(n.body, element)) return err;
      }
    }
    return {};
  }
};

}  // namespace

core::Result<Template> Template::Parse(std::string name, std::string_view text) {
  // The name is moved into the Template after this call, because ParseTree reads it for its
  // messages.
  auto root = ParseTree(name, text);
  if (!root) return root.error();
  return Template(std::move(name), std::move(root).value());
}

core::Error Template::Execute(std::string& out, const Value& data) const {
  return Renderer{name_, out}.Render(root_, data);
}

}  // namespace tmpl
