// LineFormatter: the layout of log-file lines, built by plain text
// substitution into a template:
//   "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n"
// Each placeholder is replaced at its first occurrence only, in the order
// time, message, level, caller, fields; text, integer, boolean and time fields
// are written as name=value (unquoted), other fields (errors) are left out.
#pragma once

#include <string>

#include "src/logger/formatter.h"

namespace logger {

inline constexpr std::string_view kDefaultLineLayout =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

class LineFormatter : public Formatter {
 public:
  // Empty layouts select the defaults: RFC 3339 time with nanoseconds in the
  // local zone, and kDefaultLineLayout. A non-empty time layout is a
  // strftime(3) format.
  explicit LineFormatter(std::string time_layout = "", std::string line_layout = "")
      : time_layout_(std::move(time_layout)), line_layout_(std::move(line_layout)) {}

  std::string Format(const LogRecord& record) override;
  void FormatTo(const LogRecord& record, std::string& out) override;

 private:
  std::string time_layout_;
  std::string line_layout_;
};

// "2024-06-01T08:15:30.5+08:00": local time, the fraction of the second
// without trailing zeros (and without the point when zero), "Z" for a zero
// offset.
std::string FormatRfc3339Nano(Clock::time_point t);
// The same, appended to `out`. The zone is read once a second at most: a
// process that changes its TZ variable (and calls tzset) calls
// TimeZoneChanged() afterwards.
void AppendRfc3339Nano(std::string& out, Clock::time_point t);
void TimeZoneChanged();

}  // namespace logger
