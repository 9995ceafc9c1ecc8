/*
 * Classifies bytes by ASCII ranges alone, whatever the locale: metric names through a table built
 * at compile time, label names in a plain loop, both resting on the same two character tests.
 */
#include "platform/prom/names.h"

#include <array>

namespace prom {
namespace {

constexpr bool IsLetterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a byte may be in a metric name: kFirst anywhere, kLater after the
// first byte.
constexpr unsigned char kNot = 0, kLater = 1, kFirst = 3;
constexpr std::array<unsigned char, 256> kMetricNameBytes = [] {
  std::array<unsigned char, 256> kinds{};
  for (int b = 0; b < 256; b++) {
    const char c = static_cast<char>(b);
    kinds[b] = IsLetterOrUnderscore(c) || c == ':' ? kFirst : IsDigit(c) ? kLater : kNot;
  }
  return kinds;
}();

}  // namespace

bool IsValidMetricName(std::string_view name) {
  // Without the cast a byte from 0x80 up would be negative where char is signed, and index outside
  // the table.
  if (name.empty() || kMetricNameBytes[static_cast<unsigned char>(name[0])] != kFirst) return false;
  unsigned char all = kFirst;
  // The kinds are bit sets: "a1" gives 3 & 1 = 1, valid, while "a-b" gives 3 & 0 = 0, which no
  // later byte can raise again.
  for (const char c : name.substr(1)) all &= kMetricNameBytes[static_cast<unsigned char>(c)];
  return all != kNot;
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); i++) {
    const char c = name[i];
    if (!(IsLetterOrUnderscore(c) || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  if (name.empty()) return {};
  std::string out;
  for (std::string_view part : {ns, subsystem, name}) {
    // An empty part brings no separator: "", "http", "up" gives "http_up".
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

}  // namespace prom
