// Reads the first YAML document of an input into a Document, with libyaml as
// the scanner and parser. Later documents are never read; a fault in what must
// be read to finish the first one is a syntax error: "yaml: line N: <what>",
// or "yaml: <what>" when the fault has no line (bad UTF-8, a read failure).
// An input without any document gives a Document whose root() is nullptr.
// Nesting deeper than kMaxDepth and aliases to unknown or enclosing anchors
// are refused as syntax errors. Thread-compatible: no shared state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "platform/core/error.h"
#include "platform/yaml/node.h"

namespace yaml {

inline constexpr size_t kMaxDepth = 1000;

// Parses `data` as a whole.
core::Result<Document> ParseDocument(std::string_view data);

// Reads from `file` only as far as the first document needs, in blocks of
// 4 KiB: the position afterwards is wherever the last block read left it.
// REQUIRES: `file` is open for reading.
core::Result<Document> ParseDocument(std::FILE* file);

// As above, reading the open descriptor `fd` with read(2).
core::Result<Document> ParseDocumentFd(int fd);

}  // namespace yaml
