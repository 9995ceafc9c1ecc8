// Arguments files: a command-line word "@path" stands for the lines of the
// file at `path`, one argument per line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace flags {

// Reads a whole arguments file. The error's message is the whole error text
// the parser shows.
using FileReader = std::function<core::Result<std::string>(const std::string& path)>;

// The real file reader. Fails with "failed to open arguments file %q: %s" or
// "failed to read arguments from %q: %s" (path quoted, then the system's
// reason; "file too large" past 16 MiB).
core::Result<std::string> ReadArgumentsFile(const std::string& path);

// The arguments a file's contents stand for: its lines in order, without the
// line break (a "\r" before it is dropped too), skipping lines that begin
// with "#". An empty line is an empty argument; a final line break does not
// start another line.
std::vector<std::string> ArgumentLines(std::string_view contents);

}  // namespace flags
