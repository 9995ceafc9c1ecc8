/*
 * Takes each line to the process's one output. Normally a line is formatted into a shared buffer
 * and written under the mutex, so lines of different threads do not mix. While a LineBatch lives
 * on the thread, lines gather in it without the lock and go out in one write when the outermost
 * batch ends. Failed writes are reported on standard error once the mutex is free.
 */
#include "src/logger/logger.h"

#include "platform/core/fd_io.h"
#include "platform/core/text.h"
#include "src/logger/kv_formatter.h"
#include "src/logger/line_formatter.h"
#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace logger {

core::Error FdWriter::Write(std::string_view bytes) { return core::WriteAll(fd_, bytes); }

Logger& Logger::Instance() {
  // Never destroyed: threads may still log while the process ends.
  static Logger* instance = new Logger();
  return *instance;
}

// The layout gets the output's descriptor because it may ask it whether it is a terminal.
Logger::Logger() : output_(std::make_shared<FdWriter>(2)), layout_(std::make_unique<KeyValueFormatter>(2)) {}

void Logger::SetOutput(std::shared_ptr<LogWriter> output) {
  std::lock_guard lock(mu_);
  // The old writer may be destroyed here, under the mutex, so its destructor must not log.
  output_ = std::move(output);
}

std::shared_ptr<LogWriter> Logger::output() {
  std::lock_guard lock(mu_);
  return output_;
}

void Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  std::lock_guard lock(mu_);
  layout_ = std::move(formatter);
}

void Logger::SetReportCaller(bool on) {
  std::lock_guard lock(mu_);
  report_caller_ = on;
}

namespace {

// The lines of the LineBatch that lives on this thread, if one does.
thread_local std::vector<PendingLine>* t_batch = nullptr;

// Writes to the descriptor directly: a report sent through the logger would go to the output that
// has just failed.
void ReportFailedWrite(const core::Error& err) {
  std::string line = fmt::format(texts::kLogWriteFailed, err);
  (void)FdWriter(2).Write(line);  // standard error is the last resort
}

}  // namespace

void Logger::FormatLocked(std::string& out, LogLevel level, std::string message, Fields fields,
                          const SourceLocation& where) {
  LogRecord record;
  // A batched or held line therefore bears the time it is written, not that of its call.
  record.time = Clock::now();
  record.level = level;
  record.message = std::move(message);
  record.fields = std::move(fields);
  record.has_caller = report_caller_;
  if (record.has_caller) {
    record.caller_file = where.file_name();
    record.caller_line = where.line();
  }
  layout_->FormatTo(record, out);
}

namespace {

// A line into the LineBatch of this thread; room for a step's lines, as a
// rule, is made by its first line (a batch that gets none costs nothing).
void AddToBatch(PendingLine line) {
  if (t_batch->capacity() == 0) t_batch->reserve(8);
  t_batch->push_back(std::move(line));
}

}  // namespace

void Logger::Log(LogLevel level, std::string message, Fields fields, const SourceLocation& where) {
  if (t_batch) {
    AddToBatch({level, std::move(message), std::move(fields), where});
    return;
  }
  core::Error err;
  {
    std::lock_guard lock(mu_);
    std::string& bytes = batch_bytes_;
    bytes.clear();
    FormatLocked(bytes, level, std::move(message), std::move(fields), where);
    err = output_->Write(bytes);
    // clear() keeps the capacity for the next line; the swap gives it back, so one huge line does
    // not hold its memory for good.
    if (bytes.capacity() > kBatchBytesKept) std::string().swap(bytes);
  }
  if (err) ReportFailedWrite(err);
}

// One write for all lines means that a FileRotator checks its limits once, before the first, and
// does not split them over two files.
void Logger::LogAll(std::vector<PendingLine> lines) {
  if (lines.empty()) return;
  if (t_batch) {
    for (PendingLine& line : lines) AddToBatch(std::move(line));
    return;
  }
  core::Error err;
  {
    std::lock_guard lock(mu_);
    std::string& bytes = batch_bytes_;
    bytes.clear();
    for (PendingLine& line : lines) {
      FormatLocked(bytes, line.level, std::move(line.message), std::move(line.fields), line.where);
    }
    err = output_->Write(bytes);
    if (bytes.capacity() > kBatchBytesKept) std::string().swap(bytes);
  }
  if (err) {
    // One report for each line, as separate writes would have given; only the members were moved
    // out, so the size still holds.
    for (size_t i = 0; i < lines.size(); i++) ReportFailedWrite(err);
  }
}

LineBatch::LineBatch() : outermost_(t_batch == nullptr) {
  // An inner batch stays empty: its lines join the outer one and wait for that one's end.
  if (!outermost_) return;
  t_batch = &lines_;
}

LineBatch::~LineBatch() {
  if (!outermost_) return;
  // Must come before LogAll, which would otherwise add the lines to this dying batch instead of
  // writing them.
  t_batch = nullptr;
  Logger::Instance().LogAll(std::move(lines_));
}

void InitDefaultLog() {
  Init(nullptr, "info");
  Logger::Instance().SetFormatter(std::make_unique<KeyValueFormatter>(2));
}

void Init(std::shared_ptr<LogWriter> output, std::string_view level_word) {
  Logger& l = Logger::Instance();
  if (output) {
    l.SetReportCaller(true);
    l.SetFormatter(std::make_unique<LineFormatter>());
    // Set last, so that no line in the old layout reaches the new output.
    l.SetOutput(std::move(output));
  }
  std::string word = core::ToLowerUnicode(level_word);
  if (word == "info") {
    l.SetLevel(LogLevel::Info);
  } else if (word == "warn") {
    l.SetLevel(LogLevel::Warn);
  } else if (word == "debug") {
    l.SetLevel(LogLevel::Debug);
  } else {
    // Any other word, "error" and "warning" included, ends here. The level is set first so that
    // the two warnings below pass it.
    l.SetLevel(LogLevel::Warn);
    Logf(LogLevel::Warn, texts::kUnknownLogLevel, word);
    Logf(LogLevel::Warn, texts::kSupportedLevels);
  }
}

}  // namespace logger
