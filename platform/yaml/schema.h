// Descriptions of records for the decoder: which YAML key fills which field,
// as what kind of value, and the type name that type errors show for it.
// Schema<T> describes a C++ record T through pointers to its members;
// RecordSchema is the same description without the type, which is what the
// decoder works with. Build a schema once, then share it freely: decoding
// only reads it. The one collection a field may hold is a list of texts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/duration.h"

namespace yaml {

enum class FieldKind { kText, kInt, kDuration, kBool, kRecord, kTextList };

class RecordSchema {
 public:
  // From a record's address to the address of one of its fields.
  using Locator = std::function<void*(void* record)>;

  struct Field {
    std::string key;
    FieldKind kind = FieldKind::kText;
    // The name of the field's type in type errors; for a nested record, the
    // record's own type name.
    std::string type_name;
    Locator locate;
    // The nested record's description (kRecord only).
    std::shared_ptr<const RecordSchema> nested;
  };

  // `type_name` names the whole record in type errors ("exporter.Config").
  explicit RecordSchema(std::string type_name) : type_name_(std::move(type_name)) {}

  const std::string& type_name() const { return type_name_; }
  const std::vector<Field>& fields() const { return fields_; }

  // A field with the same key replaces the earlier one.
  void Add(Field field);
  // The same description with only the fields of `keys` (in this schema's
  // order), under another type name: a reader that takes a part of a record.
  RecordSchema Only(std::string type_name, std::initializer_list<std::string_view> keys) const;
  // The field read from `key` (matched exactly), or nullptr.
  const Field* Find(std::string_view key) const;

  // Sets every described field of `record` to its zero value (empty text, 0,
  // false, a zero duration, an empty list), nested records included. Fields the schema
  // does not describe are left alone.
  // REQUIRES: `record` is a record of the type this schema describes.
  void Zero(void* record) const;
  // The same for one field, given the field's address.
  static void ZeroField(const Field& field, void* storage);

 private:
  std::string type_name_;
  std::vector<Field> fields_;
};

template <class T>
class Schema {
 public:
  explicit Schema(std::string type_name) : record_(std::move(type_name)) {}

  // This schema with only the fields of `keys`, under another type name: it
  // decodes those keys into the same record and leaves every other field
  // alone, errors included.
  Schema Only(std::string type_name, std::initializer_list<std::string_view> keys) const {
    return Schema(record_.Only(std::move(type_name), keys));
  }

  // Any scalar, as written.
  Schema& Text(std::string key, std::string T::*member, std::string type_name = "string") {
    return Add(std::move(key), FieldKind::kText, std::move(type_name), member);
  }
  // Integers; floats truncated toward zero.
  Schema& Int(std::string key, int64_t T::*member, std::string type_name = "int") {
    return Add(std::move(key), FieldKind::kInt, std::move(type_name), member);
  }
  // Integers and floats as nanoseconds, or text in duration syntax ("1h30m").
  Schema& Duration(std::string key, core::Duration T::*member, std::string type_name) {
    return Add(std::move(key), FieldKind::kDuration, std::move(type_name), member);
  }
  // The unquoted YAML 1.1 bool words.
  Schema& Bool(std::string key, bool T::*member, std::string type_name = "bool") {
    return Add(std::move(key), FieldKind::kBool, std::move(type_name), member);
  }
  // A sequence of scalars, each as written; a null item is the empty text.
  // Any other value, or a sequence with an item that is not a scalar, leaves
  // the field as it was and is a type error. A key left out leaves the field
  // as it was, a null value empties it (no list), so that a list given, even
  // an empty one, can be told from none.
  Schema& TextList(std::string key, std::optional<std::vector<std::string>> T::*member,
                   std::string type_name = "[]string") {
    return Add(std::move(key), FieldKind::kTextList, std::move(type_name), member);
  }
  // A mapping, decoded by `nested` (copied: later changes to it do not count).
  template <class U>
  Schema& Record(std::string key, U T::*member, const Schema<U>& nested) {
    auto copy = std::make_shared<const RecordSchema>(nested.record());
    RecordSchema::Field f{std::move(key), FieldKind::kRecord, copy->type_name(), LocatorFor(member), copy};
    record_.Add(std::move(f));
    return *this;
  }

  const RecordSchema& record() const { return record_; }

 private:
  explicit Schema(RecordSchema record) : record_(std::move(record)) {}

  template <class M>
  static RecordSchema::Locator LocatorFor(M T::*member) {
    return [member](void* record) -> void* { return &(static_cast<T*>(record)->*member); };
  }

  template <class M>
  Schema& Add(std::string key, FieldKind kind, std::string type_name, M T::*member) {
    record_.Add(RecordSchema::Field{std::move(key), kind, std::move(type_name), LocatorFor(member), nullptr});
    return *this;
  }

  RecordSchema record_;
};

}  // namespace yaml
