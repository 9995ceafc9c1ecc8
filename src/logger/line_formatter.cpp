/*
 * Writes a record as one line along two paths that have to give the same bytes. With no line
 * layout set and no '%' in the time or the fields, the pieces are appended in order; otherwise the
 * template's placeholders are replaced one by one. Both paths start from the same time text and
 * field texts, so a change to the default layout belongs in both. Date, time and zone come from a
 * per-thread cache, which a shared counter marks as stale.
 */
#include "src/logger/line_formatter.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace logger {
namespace {

void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
  size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), with);
}

// The field's text when its kind is written in log-file lines.
std::optional<std::string> WrittenValue(const FieldValue& v) {
  if (std::holds_alternative<core::Error>(v.value())) return std::nullopt;
  // A time field takes this form even when time_layout_ gives the line's own time another one.
  if (const auto* t = std::get_if<Clock::time_point>(&v.value())) return FormatRfc3339Nano(*t);
  return v.Text();
}

}  // namespace

std::string FormatRfc3339Nano(Clock::time_point t) {
  std::string out;
  AppendRfc3339Nano(out, t);
  return out;
}

namespace {
// Counts the calls of TimeZoneChanged.
std::atomic<uint64_t> zone_changes{0};
}  // namespace

// Relaxed order is enough: the threads only compare the number, and no other data is handed over
// with it.
void TimeZoneChanged() { zone_changes.fetch_add(1, std::memory_order_relaxed); }

void AppendRfc3339Nano(std::string& out, Clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // The casts round towards zero, so a time before 1970 leaves a negative rest: -0.25 s gives 0 s
  // and -250000000 ns, which becomes -1 s and 750000000 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  // The date, time of day and zone change once a second at most (or with a
  // change of zone): made once per second and thread.
  thread_local std::time_t cached_second = std::numeric_limits<std::time_t>::min();
  thread_local uint64_t cached_zone = 0;
  thread_local std::string date_time, zone;
  const uint64_t zone_now = zone_changes.load(std::memory_order_relaxed);
  if (tt != cached_second || zone_now != cached_zone) {
    // The number stored was read before localtime_r: a zone change during the formatting leaves it
    // behind the counter, and the next call makes the texts again.
    cached_zone = zone_now;
    std::tm tm{};
    localtime_r(&tt, &tm);
    date_time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
    long offset = tm.tm_gmtoff;
    if (offset == 0) {
      zone = "Z";
    } else {
      char sign = offset < 0 ? '-' : '+';
      // Made positive first so that neither part carries a sign: -19800 gives '-', 19800 / 3600 =
      // 5 and 330 % 60 = 30, thus "-05:30".
      if (offset < 0) offset = -offset;
      zone = fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset / 60) % 60);
    }
    cached_second = tt;
  }
  out += date_time;
  if (nanos != 0) {
    char frac[9];
    // Filled from the right to keep leading zeros: 123000 becomes "000123000", then "000123" once
    // trimmed. The trimming stops by itself, as a non-zero count has a non-zero digit.
    for (int i = 8; i >= 0; i--, nanos /= 10) frac[i] = static_cast<char>('0' + nanos % 10);
    size_t len = 9;
    while (frac[len - 1] == '0') len--;
    out += '.';
    out.append(frac, len);
  }
  out += zone;
}

std::string LineFormatter::Format(const LogRecord& record) {
  std::string line;
  FormatTo(record, line);
  return line;
}

void LineFormatter::FormatTo(const LogRecord& record, std::string& out) {
  std::string time_text;
  if (time_layout_.empty()) {
    AppendRfc3339Nano(time_text, record.time);
  } else {
    std::time_t tt = Clock::to_time_t(record.time);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[256];
    // The count is 0 when the text does not fit the buffer; the line then has an empty time.
    size_t n = std::strftime(buf, sizeof buf, time_layout_.c_str(), &tm);
    time_text.assign(buf, n);
  }
  std::vector<std::pair<std::string_view, std::string>> written;  // the fields the line shows, in order
  for (const auto& [name, value] : record.fields) {
    if (auto text = WrittenValue(value)) written.emplace_back(name, *std::move(text));
  }
  if (line_layout_.empty()) {
    // The default layout filled in one pass. Each placeholder is found
    // ahead of the message, so the message may hold anything; a '%' in
    // what goes in ahead of it could make a placeholder, which the general
    // path below handles as it must.
    auto has_percent = [](std::string_view text) { return text.find('%') != std::string_view::npos; };
    bool plain = !has_percent(time_text);
    for (const auto& [name, text] : written) plain = plain && !has_percent(name) && !has_percent(text);
    if (plain) {
      const std::string_view level = LevelWordUpper(record.level);
      std::string& line = out;
      line += '[';
      line += level;
      line += "] ";
      line += time_text;
      line += "  ";
      if (record.has_caller) {
        line += '[';
        line += record.caller_file;
        line += ':';
        char digits[16];
        line.append(digits, fmt::format_to_n(digits, sizeof digits, "{}", record.caller_line).out);
        line += ']';
      }
      // Stays without a caller too, as the template loses only its bracketed part.
      line += ": ";
      for (const auto& [name, text] : written) {
        line += name;
        line += '=';
        line += text;
        line += ' ';
      }
      line += ' ';
      line += record.message;
      line += '\n';
      return;
    }
  }
  std::string line = line_layout_.empty() ? std::string(kDefaultLineLayout) : line_layout_;
  // Each search starts at the front and sees text already put in, so the order of these calls
  // decides which placeholder is hit.
  ReplaceFirst(line, "%time%", time_text);
  ReplaceFirst(line, "%message%", record.message);
  ReplaceFirst(line, "%levelname%", LevelWordUpper(record.level));
  if (record.has_caller) {
    ReplaceFirst(line, "%lineno%", std::to_string(record.caller_line));
    ReplaceFirst(line, "%filename%", record.caller_file);
  } else {
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  // The placeholder is put back behind each field to mark where the next one goes; the last is
  // removed below. A value can catch it: a=%extends% followed by b=2 gives "a=b=2  %extends% ".
  for (const auto& [name, text] : written) ReplaceFirst(line, "%extends%", std::string(name) + "=" + text + " %extends%");
  ReplaceFirst(line, "%extends%", "");
  out += line;
}

}  // namespace logger
