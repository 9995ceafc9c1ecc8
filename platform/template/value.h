// Value: the data a template is rendered with, a small tree whose nodes are
// texts, lists of values, or records of named fields. Plain values: copy them,
// compare them, share them read-only between threads.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tmpl {

class Value;
struct Field;
using List = std::vector<Value>;
using Record = std::vector<Field>;

class Value {
 public:
  // Implicit by design; defined once Field is complete.
  Value(std::string text);  // NOLINT
  Value(const char* text);  // NOLINT
  Value(List items);        // NOLINT
  Value(Record fields);     // NOLINT

  const std::string* text() const { return std::get_if<std::string>(&data_); }
  const List* list() const { return std::get_if<List>(&data_); }
  const Record* record() const { return std::get_if<Record>(&data_); }
  // "text", "list" or "record", for messages.
  std::string_view kind() const;

 private:
  std::variant<std::string, List, Record> data_;
};

struct Field {
  std::string name;
  Value value;
};

inline Value::Value(std::string text) : data_(std::move(text)) {}
inline Value::Value(const char* text) : data_(std::string(text)) {}
inline Value::Value(List items) : data_(std::move(items)) {}
inline Value::Value(Record fields) : data_(std::move(fields)) {}

// The first field of that name, or nullptr.
const Value* FindField(const Record& record, std::string_view name);

}  // namespace tmpl
