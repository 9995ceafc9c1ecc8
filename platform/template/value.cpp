/*
 * Names a value's kind for error messages and finds record fields by scanning them in order.
 */
#include "platform/template/value.h"

namespace tmpl {

std::string_view Value::kind() const {
  if (text()) return "text";
  if (list()) return "list";
  return "record";
}

const Value* FindField(const Record& record, std::string_view name) {
  for (const auto& f : record) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

}  // namespace tmpl
