// Formatter: the layout that turns a LogRecord into the bytes of one line.
// The logger calls it only while holding its mutex, so implementations need no
// lock of their own; formatting never fails.
#pragma once

#include <string>

#include "src/logger/record.h"

namespace logger {

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const LogRecord& record) = 0;
  // Format's bytes appended to `out`: a layout that can write in place
  // spares the copy of each line.
  virtual void FormatTo(const LogRecord& record, std::string& out) { out += Format(record); }
};

}  // namespace logger
