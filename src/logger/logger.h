// The one process-wide logger: its level, output, layout and caller flag.
//
// The level is an atomic value read without the lock. One mutex serialises
// every change of output, layout or caller flag, and the formatting and
// writing of each line, so whole lines never interleave and the output is
// entered by one thread at a time. Every function here is thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "src/logger/formatter.h"
#include "src/logger/level.h"
#include "src/logger/record.h"

namespace logger {

// The place in the source of a logging call. Filled from the compiler's
// builtins in a default argument, so it names the caller's file and line.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file_name() const { return file; }
  uint32_t line() const { return line_number; }

  const char* file = "";
  uint32_t line_number = 0;
};

// Where finished lines go.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  // Writes the bytes of one line in a single write; returns the failure.
  virtual core::Error Write(std::string_view bytes) = 0;
};

// A LogWriter over an open file descriptor (standard error by default).
class FdWriter : public LogWriter {
 public:
  explicit FdWriter(int fd = 2) : fd_(fd) {}
  core::Error Write(std::string_view bytes) override;

 private:
  int fd_;
};

// A line taken but not yet formatted: held (HeldLines) or batched
// (LineBatch). It keeps the level and source place of its call.
struct PendingLine {
  LogLevel level;
  std::string message;
  Fields fields;
  SourceLocation where;
};

class Logger {
 public:
  static Logger& Instance();

  bool Enabled(LogLevel level) const {
    return static_cast<int32_t>(level) <= level_.load(std::memory_order_relaxed);
  }
  LogLevel level() const { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }
  void SetLevel(LogLevel level) { level_.store(static_cast<int32_t>(level), std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<LogWriter> output);
  std::shared_ptr<LogWriter> output();
  void SetFormatter(std::unique_ptr<Formatter> formatter);
  void SetReportCaller(bool on);

  // Formats and writes one message. A failed write is reported on standard
  // error as "Failed to write to log, <reason>" and the line is dropped.
  // The caller checks Enabled first.
  void Log(LogLevel level, std::string message, Fields fields, const SourceLocation& where);
  // Formats and writes `lines` in their order, stamped now, with one write
  // (a failed write is reported once per line, and the lines are dropped).
  // While a LineBatch lives on this thread they join it instead.
  void LogAll(std::vector<PendingLine> lines);

 private:
  Logger();
  // One line's bytes, stamped now, appended to `out`. REQUIRES: mu_ held.
  void FormatLocked(std::string& out, LogLevel level, std::string message, Fields fields, const SourceLocation& where);

  std::atomic<int32_t> level_{static_cast<int32_t>(LogLevel::Info)};
  std::mutex mu_;
  std::shared_ptr<LogWriter> output_;   // guarded by mu_
  std::unique_ptr<Formatter> layout_;   // guarded by mu_
  bool report_caller_ = false;          // guarded by mu_
  // The bytes of the lines written at once (or of a line written alone),
  // kept for the next lines unless they grew beyond kBatchBytesKept.
  static constexpr size_t kBatchBytesKept = 64 * 1024;
  std::string batch_bytes_;             // guarded by mu_
};

// While it lives, the lines this thread logs are kept back; when it ends
// they are written in their order with one write, each stamped then (as
// Logger::LogAll does). For the lines of one step of work that come out
// together: it must not live across a suspension of a coroutine, since other
// work of the same thread would log into it. A batch made while another
// lives on the thread joins that one.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

 private:
  std::vector<PendingLine> lines_;
  bool outermost_;
};

// Start-up mode: level info, standard error, the key/value layout without
// time stamps, no caller reporting.
void InitDefaultLog();

// Sets the level from a level word ("info", "warn", "debug" in any case);
// any other word sets warn and logs two warnings. With an output given, the
// logger first switches to it in file mode.
void Init(std::shared_ptr<LogWriter> output, std::string_view level_word);

}  // namespace logger
