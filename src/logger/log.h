// The logging facade every part of the program calls.
//
//   LogParts(LogLevel::Info, "Use default config");
//   Logf(LogLevel::Info, "{} version: {}\n", name, version);
//   LogWithFields(LogLevel::Error, {{"error", err}}, "Failed to fetch metrics");
//
// The first argument is the level; converting it to `At` records the source
// location of the call, which file-mode lines name. A message above the
// configured level is neither formatted nor timed: the level test is one
// atomic read before any other work.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/core/duration.h"
#include "platform/core/error.h"
#include "src/logger/logger.h"

namespace logger {

// A level together with the place of the logging call.
struct At {
  At(LogLevel l, SourceLocation w = SourceLocation::current()) : level(l), where(w) {}  // NOLINT
  LogLevel level;
  SourceLocation where;
};

namespace detail {

struct Part {
  std::string text;
  bool is_text;
};
inline Part ToPart(std::string_view s) { return {std::string(s), true}; }
inline Part ToPart(const std::string& s) { return {s, true}; }
inline Part ToPart(const char* s) { return {s, true}; }
inline Part ToPart(const core::Error& e) { return {fmt::format("{}", e), false}; }
template <class T>
  requires(!std::convertible_to<T, std::string_view>)
Part ToPart(const T& v) {
  return {fmt::format("{}", v), false};
}

// The parts concatenated, with a blank between two adjacent parts only when
// neither of them is text.
std::string JoinParts(std::initializer_list<Part> parts);

// The message of a call's parts: a lone text (the usual call) is taken as it
// is, with no part made for it on the way.
template <class... Parts>
std::string Message(const Parts&... parts) {
  if constexpr (sizeof...(Parts) == 1 && (std::convertible_to<Parts, std::string_view> && ...)) {
    return std::string(std::string_view(parts...));
  } else {
    return JoinParts({ToPart(parts)...});
  }
}

}  // namespace detail

template <class... Parts>
void LogParts(At at, const Parts&... parts) {
  Logger& l = Logger::Instance();
  if (!l.Enabled(at.level)) return;
  l.Log(at.level, detail::Message(parts...), {}, at.where);
}

template <class... Args>
void Logf(At at, fmt::format_string<Args...> format, Args&&... args) {
  Logger& l = Logger::Instance();
  if (!l.Enabled(at.level)) return;
  l.Log(at.level, fmt::format(format, std::forward<Args>(args)...), {}, at.where);
}

template <class... Parts>
void LogWithFields(At at, Fields fields, const Parts&... parts) {
  Logger& l = Logger::Instance();
  if (!l.Enabled(at.level)) return;
  l.Log(at.level, detail::Message(parts...), std::move(fields), at.where);
}

}  // namespace logger
