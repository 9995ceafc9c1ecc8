// LogCapture: while it lives, the process-wide logger writes start-up style
// lines ("level=info msg=...") into memory at the given level; destroying it
// puts the logger back into start-up mode on standard error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/logger/level.h"

namespace testsupport {

class LogCapture {
 public:
  explicit LogCapture(logger::LogLevel level = logger::LogLevel::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  std::vector<std::string> Lines() const;
  // How many writes the logger made, each with one or more whole lines.
  size_t Writes() const;
  void Clear();

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace testsupport
