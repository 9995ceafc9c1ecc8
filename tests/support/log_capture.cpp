/*
 * Puts an in-memory sink behind the process-wide logger; the sink's own mutex guards its text and
 * write count, so tests can read or clear them while other threads log.
 */
#include "tests/support/log_capture.h"

#include "src/logger/kv_formatter.h"
#include "src/logger/logger.h"
#include "tests/support/process.h"

namespace testsupport {

struct LogCapture::Sink : logger::LogWriter {
  core::Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    text.append(bytes);
    writes++;
    return {};
  }
  mutable std::mutex mu;
  std::string text;
  size_t writes = 0;
};

LogCapture::LogCapture(logger::LogLevel level) : sink_(std::make_shared<Sink>()) {
  auto& l = logger::Logger::Instance();
  l.SetFormatter(std::make_unique<logger::KeyValueFormatter>(2, false));
  l.SetReportCaller(false);
  l.SetOutput(sink_);
  l.SetLevel(level);
}

LogCapture::~LogCapture() {
  // Standard error replaces the sink first, so later log lines no longer reach the captured text.
  logger::Logger::Instance().SetOutput(std::make_shared<logger::FdWriter>(2));
  logger::InitDefaultLog();
}

std::string LogCapture::Text() const {
  std::lock_guard lock(sink_->mu);
  return sink_->text;
}

// The namespace qualifier is needed: a plain Lines would find this member, which takes no
// argument.
std::vector<std::string> LogCapture::Lines() const { return testsupport::Lines(Text()); }

// Locks separately from Text(), so a write may land between the two calls.
size_t LogCapture::Writes() const {
  std::lock_guard lock(sink_->mu);
  return sink_->writes;
}

void LogCapture::Clear() {
  std::lock_guard lock(sink_->mu);
  sink_->text.clear();
  sink_->writes = 0;
}

}  // namespace testsupport
