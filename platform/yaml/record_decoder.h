// Applies a parsed document to a record described by a RecordSchema. Keys
// match field keys exactly; other keys are skipped; a repeated key is applied
// each time, so the last one wins; a null value zeroes its field (a null
// document, the whole record). A value of the wrong type leaves its field as
// it was and is reported among the type errors, without stopping the rest.
// A document whose aliases multiply the work far beyond its own size is
// refused as a whole; the record is then partly written and must be dropped.
// Thread-compatible: the schema and document are only read.
#pragma once

#include "platform/core/error.h"
#include "platform/yaml/node.h"
#include "platform/yaml/schema.h"

namespace yaml {

struct DecodeOutcome {
  // The type errors, or the fault that stopped decoding, or none.
  core::Error error;
  // True when `error` stopped decoding and the record must be dropped.
  bool fatal = false;
};

// REQUIRES: `record` is a record of the type `schema` describes; doc.root()
// is not null.
DecodeOutcome DecodeRecord(const Document& doc, const RecordSchema& schema, void* record);

}  // namespace yaml
