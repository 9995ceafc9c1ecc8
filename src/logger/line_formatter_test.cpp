/*
 * Pins the bytes of time stamps and log lines. The records share one instant and one caller, and a
 * ZoneGuard fixes the zone, so expected lines can be written out whole. Two tests compare with
 * literal text; the last compares the formatter's two paths with each other and needs no expected
 * text.
 */
#include "src/logger/line_formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace logger {
namespace {

// Sets the process's time zone for the life of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    // An unset TZ is told apart from an empty one, because the destructor must unset it again
    // rather than set it to nothing.
    had_ = old != nullptr;
    // Copied before setenv, which may overwrite the text that getenv pointed to.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
    // Comes after tzset, so that the next line reads the new zone. The cases format the same
    // second in several zones; without this call the cached text of the previous zone would be
    // used again.
    TimeZoneChanged();
  }
  ~ZoneGuard() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    TimeZoneChanged();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2024-06-01T00:15:30Z plus the given nanoseconds.
Clock::time_point At(int64_t nanos) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1717200930) +
                                                                       std::chrono::nanoseconds(nanos)));
}

// The caller's file and line are filled in even when `caller` is false, so such a record shows
// that has_caller alone decides whether they are written.
LogRecord Record(LogLevel level, std::string message, Fields fields = {}, bool caller = true) {
  LogRecord r;
  r.time = At(123456789);
  r.level = level;
  r.message = std::move(message);
  r.fields = std::move(fields);
  r.has_caller = caller;
  r.caller_file = "src/metrics/quorumscope.cpp";
  r.caller_line = 224;
  return r;
}

TEST(Rfc3339Test, WritesLocalTimeWithTrimmedFraction) {
  // The TZ sign counts westwards: "XXX-8" is eight hours ahead of UTC and turns 00:15:30 into
  // 08:15:30, while "XXX+5:30" is behind it and falls on the evening before.
  struct Case {
    const char* zone;
    int64_t nanos;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "2024-06-01T00:15:30Z"},
      {"UTC0", 123000, "2024-06-01T00:15:30.000123Z"},
      {"XXX-8", 500000000, "2024-06-01T08:15:30.5+08:00"},
      {"XXX-8", 123456789, "2024-06-01T08:15:30.123456789+08:00"},
      {"XXX+5:30", 0, "2024-05-31T18:45:30-05:30"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(FormatRfc3339Nano(At(c.nanos)), c.text) << c.zone;
  }
}

TEST(LineFormatterTest, WritesTheDefaultLayout) {
  ZoneGuard zone("XXX-8");
  LineFormatter f;
  const std::string t = "2024-06-01T08:15:30.123456789+08:00";
  // The rows cover blanks left unquoted, an error field left out, a message's own line end kept
  // beside the layout's, and placeholders in a message left as they are.
  struct Case {
    LogRecord record;
    std::string line;
  } cases[] = {
      {Record(LogLevel::Info, "Fetching metrics from Zookeeper"),
       "[INFO] " + t + "  [src/metrics/quorumscope.cpp:224]:  Fetching metrics from Zookeeper\n"},
      {Record(LogLevel::Warn, "Unexpected", {{"data", "a b c"}}),
       "[WARNING] " + t + "  [src/metrics/quorumscope.cpp:224]: data=a b c  Unexpected\n"},
      {Record(LogLevel::Error, "Failed", {{"method", "GET"}, {"path", "/healthz"}, {"error", core::Error::New("x")}}),
       "[ERROR] " + t + "  [src/metrics/quorumscope.cpp:224]: method=GET path=/healthz  Failed\n"},
      {Record(LogLevel::Debug, "no caller", {}, false), "[DEBUG] " + t + "  :  no caller\n"},
      {Record(LogLevel::Info, "version 1.0.0\n"), "[INFO] " + t + "  [src/metrics/quorumscope.cpp:224]:  version 1.0.0\n\n"},
      {Record(LogLevel::Info, "%time% %extends% %message% %levelname%"),
       "[INFO] " + t + "  [src/metrics/quorumscope.cpp:224]:  %time% %extends% %message% %levelname%\n"},
      {Record(LogLevel::Info, "n", {{"count", 3}, {"ok", true}}),
       "[INFO] " + t + "  [src/metrics/quorumscope.cpp:224]: count=3 ok=true  n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Format(c.record), c.line);
}

// The default layout has a path of its own: it writes what the same layout,
// given as text, writes, placeholders in the fields and the time included.
TEST(LineFormatterTest, TheDefaultLayoutWritesAsTheSameLayoutGivenAsText) {
  ZoneGuard zone("XXX-8");
  const std::string layout(kDefaultLineLayout);
  // With the default time, the first three records are appended directly, since a '%' in the
  // message does not matter; the last two have one in a field and go through substitution.
  const LogRecord records[] = {
      Record(LogLevel::Info, "Fetching metrics from Zookeeper"),
      Record(LogLevel::Warn, "m %extends% %levelname%", {{"data", "a b"}, {"error", core::Error::New("x")}}),
      Record(LogLevel::Debug, "no caller", {{"k", "v"}}, false),
      Record(LogLevel::Info, "m", {{"a", "%extends%"}, {"b", "%message% %levelname%"}}),
      Record(LogLevel::Info, "m", {{"%extends%", "1"}, {"z", "[%filename%:%lineno%]"}}, false),
  };
  // strftime turns "%%" into "%", so the second layout gives "2024 %message% %extends%": the time
  // itself then holds placeholders, and every record goes through substitution.
  for (const std::string time_layout : {"", "%Y %%message%% %%extends%%"}) {
    LineFormatter by_default(time_layout), by_text(time_layout, layout);
    for (const auto& r : records) EXPECT_EQ(by_default.Format(r), by_text.Format(r)) << r.message << " " << time_layout;
  }
}

}  // namespace
}  // namespace logger
