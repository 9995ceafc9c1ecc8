#include "platform/yaml/record_decoder.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/duration.h"
#include "platform/yaml/resolve.h"
#include "platform/yaml/type_errors.h"

namespace yaml {
namespace {

// Work allowed beyond one pass over the document, for aliases that are used
// the ordinary way (a shared block referred to a few times).
constexpr size_t kSpareWork = size_t{1} << 16;
constexpr int kWorkPerDocumentWeight = 4;

std::optional<int64_t> AsInt64(const Resolved& r) {
  if (r.type == ScalarType::kInt) return r.integer.ToInt64();
  if (r.type == ScalarType::kFloat) {
    // Truncated toward zero; NaN, infinities and values out of range fail.
    if (!(r.number >= -0x1p63 && r.number < 0x1p63)) return std::nullopt;
    return static_cast<int64_t>(r.number);
  }
  return std::nullopt;
}

const char* CollectionTag(const Node& n) { return n.kind == NodeKind::kMapping ? "!!map" : "!!seq"; }

class Walker {
 public:
  explicit Walker(size_t budget) : budget_(budget) {}

  void Record(const Node& node, const RecordSchema& schema, void* record) {
    if (node.kind == NodeKind::kSequence) {
      errors_.Add(node, "!!seq", schema.type_name());
      return;
    }
    if (node.kind == NodeKind::kScalar) {
      if (!Charge(node)) return;
      Resolved r = Resolve(node);
      if (r.type == ScalarType::kNull) {
        schema.Zero(record);
      } else {
        errors_.Add(node, r.tag, schema.type_name());
      }
      return;
    }
    const auto& kids = node.children;
    for (size_t i = 0; i + 1 < kids.size() && !exhausted_; i += 2) {
      const Node& key = *kids[i];
      if (!Charge(1) || key.kind != NodeKind::kScalar || !Charge(key)) continue;
      // A null key is the empty text; any other scalar key is its text.
      std::string_view name = Resolve(key).type == ScalarType::kNull ? std::string_view() : key.text;
      const RecordSchema::Field* field = schema.Find(name);
      if (field) Field(*kids[i + 1], *field, field->locate(record));
    }
  }

  DecodeOutcome Outcome() const {
    if (exhausted_) return {core::Error::New("yaml: document expands aliases too much"), true};
    return {errors_.ToError(), false};
  }

 private:
  bool Charge(size_t work) {
    if (work > budget_) {
      exhausted_ = true;
      return false;
    }
    budget_ -= work;
    return true;
  }
  bool Charge(const Node& scalar) { return Charge(1 + scalar.text.size()); }

  void Field(const Node& value, const RecordSchema::Field& field, void* storage) {
    if (field.kind == FieldKind::kRecord) {
      Record(value, *field.nested, storage);
      return;
    }
    if (field.kind == FieldKind::kTextList && value.kind == NodeKind::kSequence) {
      TextList(value, storage);
      return;
    }
    if (value.kind != NodeKind::kScalar) {
      errors_.Add(value, CollectionTag(value), field.type_name);
      return;
    }
    if (!Charge(value)) return;
    Resolved r = Resolve(value);
    if (r.type == ScalarType::kNull) {
      RecordSchema::ZeroField(field, storage);
      return;
    }
    if (!Scalar(value, r, field.kind, storage)) errors_.Add(value, r.tag, field.type_name);
  }

  // Every item must be a scalar; otherwise each faulty item is reported (as
  // not fitting a "string") and the field keeps its value.
  void TextList(const Node& sequence, void* storage) {
    std::vector<std::string> items;
    bool fits = true;
    for (const Node* item : sequence.children) {
      if (!Charge(1)) return;
      if (item->kind != NodeKind::kScalar) {
        errors_.Add(*item, CollectionTag(*item), "string");
        fits = false;
        continue;
      }
      if (!Charge(*item)) return;
      items.push_back(Resolve(*item).type == ScalarType::kNull ? std::string() : item->text);
    }
    if (fits) *static_cast<std::optional<std::vector<std::string>>*>(storage) = std::move(items);
  }

  // Stores the scalar in the field; false when its type does not fit.
  static bool Scalar(const Node& value, const Resolved& r, FieldKind kind, void* storage) {
    switch (kind) {
      case FieldKind::kText:
        *static_cast<std::string*>(storage) = value.text;
        return true;
      case FieldKind::kInt: {
        auto v = AsInt64(r);
        if (v) *static_cast<int64_t*>(storage) = *v;
        return v.has_value();
      }
      case FieldKind::kDuration: {
        if (r.type == ScalarType::kStr) {
          auto d = core::ParseDuration(value.text);
          if (d) *static_cast<core::Duration*>(storage) = *d;
          return d.ok();
        }
        auto v = AsInt64(r);
        if (v) *static_cast<core::Duration*>(storage) = core::Duration{*v};
        return v.has_value();
      }
      case FieldKind::kBool:
        if (r.type == ScalarType::kBool) *static_cast<bool*>(storage) = r.boolean;
        return r.type == ScalarType::kBool;
      case FieldKind::kRecord:
      case FieldKind::kTextList:  // a scalar is never a list
        break;
    }
    return false;
  }

  size_t budget_;
  bool exhausted_ = false;
  TypeErrors errors_;
};

}  // namespace

DecodeOutcome DecodeRecord(const Document& doc, const RecordSchema& schema, void* record) {
  Walker walker(kWorkPerDocumentWeight * doc.weight() + kSpareWork);
  walker.Record(*doc.root(), schema, record);
  return walker.Outcome();
}

}  // namespace yaml
