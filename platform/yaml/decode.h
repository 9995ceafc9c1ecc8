// Decoding of a YAML configuration into a record described by a Schema: the
// entry points of this layer. Only the first document is read. Outcomes:
//  - no error: every key of the document that the schema knows was applied;
//  - a syntax error ("yaml: line N: ..."): nothing was applied;
//  - "yaml: unmarshal errors:..." (type errors): the faulty keys kept their
//    values and all others were applied.
// Decode treats an input without a document as success that changes nothing;
// the streaming entry points report it as the error "EOF" (kEndOfInput, of
// the kind core::ErrorKind::kEndOfInput).
// No exceptions; thread-compatible (the schema is only read).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/error.h"
#include "platform/yaml/node.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/record_decoder.h"
#include "platform/yaml/schema.h"

namespace yaml {

// The text of the streaming entry points' error for an input without any
// document.
inline constexpr std::string_view kEndOfInput = "EOF";

// Applies a parsed document to `target` (T must be copyable: the work is done
// on a copy that replaces `target` unless decoding had to stop). A document
// without a root changes nothing.
template <class T>
core::Error DecodeDocument(const Document& doc, const Schema<T>& schema, T& target) {
  if (!doc.root()) return {};
  T work = target;
  DecodeOutcome out = DecodeRecord(doc, schema.record(), &work);
  if (!out.fatal) target = std::move(work);
  return out.error;
}

// The whole of `data`.
template <class T>
core::Error Decode(std::string_view data, const Schema<T>& schema, T& target) {
  core::Result<Document> doc = ParseDocument(data);
  if (!doc) return doc.error();
  return DecodeDocument(*doc, schema, target);
}

namespace internal {
template <class T>
core::Error DecodeStreamed(core::Result<Document> doc, const Schema<T>& schema, T& target) {
  if (!doc) return doc.error();
  if (!doc->root()) return core::Error::New(core::ErrorKind::kEndOfInput, std::string(kEndOfInput));
  return DecodeDocument(*doc, schema, target);
}
}  // namespace internal

// The first document of an open stream, read only as far as it needs.
template <class T>
core::Error DecodeFile(std::FILE* file, const Schema<T>& schema, T& target) {
  return internal::DecodeStreamed(ParseDocument(file), schema, target);
}

template <class T>
core::Error DecodeFd(int fd, const Schema<T>& schema, T& target) {
  return internal::DecodeStreamed(ParseDocumentFd(fd), schema, target);
}

}  // namespace yaml
