// LogRecord: one message on its way to the output, with its named fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/core/error.h"
#include "src/logger/level.h"

namespace logger {

using Clock = std::chrono::system_clock;

// A field value: text, an error, an integer, a boolean or a time point.
class FieldValue {
 public:
  using Value = std::variant<std::string, core::Error, int64_t, bool, Clock::time_point>;

  FieldValue(std::string text) : v_(std::move(text)) {}        // NOLINT: implicit by design
  FieldValue(const char* text) : v_(std::string(text)) {}      // NOLINT
  FieldValue(std::string_view text) : v_(std::string(text)) {}  // NOLINT
  FieldValue(core::Error error) : v_(std::move(error)) {}       // NOLINT
  FieldValue(int64_t n) : v_(n) {}                              // NOLINT
  FieldValue(int n) : v_(int64_t{n}) {}                         // NOLINT
  FieldValue(bool b) : v_(b) {}                                 // NOLINT
  FieldValue(Clock::time_point t) : v_(t) {}                    // NOLINT

  const Value& value() const { return v_; }
  // The value in its natural text form (an error as its message).
  std::string Text() const;

 private:
  Value v_;
};

// Field names to values; iteration is in ascending name order.
using Fields = std::map<std::string, FieldValue>;

struct LogRecord {
  Clock::time_point time;
  LogLevel level = LogLevel::Info;
  std::string message;
  Fields fields;
  // Present only while the logger reports callers.
  bool has_caller = false;
  std::string caller_file;
  uint32_t caller_line = 0;
};

}  // namespace logger
