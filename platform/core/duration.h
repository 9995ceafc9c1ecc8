// Durations as signed 64-bit counts of nanoseconds, with the text syntax the
// service uses everywhere: "1s", "500ms", "1m30s", "1h0m0s", "-2.5s".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace core {

struct Duration {
  int64_t ns = 0;

  static constexpr int64_t kNanosecond = 1;
  static constexpr int64_t kMicrosecond = 1000;
  static constexpr int64_t kMillisecond = 1000 * kMicrosecond;
  static constexpr int64_t kSecond = 1000 * kMillisecond;
  static constexpr int64_t kMinute = 60 * kSecond;
  static constexpr int64_t kHour = 60 * kMinute;

  friend bool operator==(Duration, Duration) = default;
  friend auto operator<=>(Duration, Duration) = default;
};

// The shortest text that reads back as `d`: "0s", "1.5s", "1h0m0s", "750µs".
std::string FormatDuration(Duration d);

// Reads an optional sign, then one or more decimal numbers, each with an
// optional fraction and a unit out of ns, us, µs, ms, s, m, h; "0" alone is
// accepted. Fails with a message that quotes the text.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace core

template <>
struct fmt::formatter<core::Duration> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(core::Duration d, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(core::FormatDuration(d), ctx);
  }
};
