/*
 * Keeps a record's fields in a list searched linearly by key, and zeroes records through it. Zero
 * finds each field's address with its locator and hands it to ZeroField, which casts it by kind,
 * so a field's kind must match the member its locator points to.
 */
#include "platform/yaml/schema.h"

namespace yaml {

void RecordSchema::Add(Field field) {
  for (Field& f : fields_) {
    if (f.key == field.key) {
      // Replaces in place, so the field keeps its original position.
      f = std::move(field);
      return;
    }
  }
  fields_.push_back(std::move(field));
}

RecordSchema RecordSchema::Only(std::string type_name, std::initializer_list<std::string_view> keys) const {
  RecordSchema part(std::move(type_name));
  for (const Field& f : fields_) {
    for (std::string_view key : keys) {
      if (f.key == key) part.fields_.push_back(f);
    }
  }
  return part;
}

// The pointer leads into `fields_`, so a later Add may invalidate it.
const RecordSchema::Field* RecordSchema::Find(std::string_view key) const {
  for (const Field& f : fields_) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

void RecordSchema::Zero(void* record) const {
  for (const Field& f : fields_) ZeroField(f, f.locate(record));
}

void RecordSchema::ZeroField(const Field& field, void* storage) {
  switch (field.kind) {
    case FieldKind::kText:
      static_cast<std::string*>(storage)->clear();
      break;
    case FieldKind::kInt:
      *static_cast<int64_t*>(storage) = 0;
      break;
    case FieldKind::kDuration:
      *static_cast<core::Duration*>(storage) = core::Duration{};
      break;
    case FieldKind::kBool:
      *static_cast<bool*>(storage) = false;
      break;
    case FieldKind::kRecord:
      // The field's address serves as the nested record's own address.
      field.nested->Zero(storage);
      break;
    case FieldKind::kTextList:
      static_cast<std::optional<std::vector<std::string>>*>(storage)->reset();
      break;
  }
}

}  // namespace yaml
