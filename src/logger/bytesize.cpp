/*
 * Turns a size text into a byte count. The leading run of digits, dots and commas is split off and
 * parsed without its commas; the rest, trimmed and lowercased, is looked up in a unit table. The
 * product is range-checked and its fraction dropped. The number is judged before the unit, so a
 * text with both wrong reports the number.
 */
#include "src/logger/bytesize.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/core/text.h"

namespace logger {
namespace {

struct Unit {
  std::string_view name;
  double multiplier;
};

constexpr double kK = 1000.0, kKi = 1024.0;
constexpr Unit kUnits[] = {
    {"", 1},
    {"b", 1},
    {"k", kK},
    {"kb", kK},
    {"ki", kKi},
    {"kib", kKi},
    {"m", kK * kK},
    {"mb", kK * kK},
    {"mi", kKi * kKi},
    {"mib", kKi * kKi},
    {"g", kK * kK * kK},
    {"gb", kK * kK * kK},
    {"gi", kKi * kKi * kKi},
    {"gib", kKi * kKi * kKi},
    {"t", kK * kK * kK * kK},
    {"tb", kK * kK * kK * kK},
    {"ti", kKi * kKi * kKi * kKi},
    {"tib", kKi * kKi * kKi * kKi},
    {"p", kK * kK * kK * kK * kK},
    {"pb", kK * kK * kK * kK * kK},
    {"pi", kKi * kKi * kKi * kKi * kKi},
    {"pib", kKi * kKi * kKi * kKi * kKi},
    {"e", kK * kK * kK * kK * kK * kK},
    {"eb", kK * kK * kK * kK * kK * kK},
    {"ei", kKi * kKi * kKi * kKi * kKi * kKi},
    {"eib", kKi * kKi * kKi * kKi * kKi * kKi},
};


core::Result<double> ParseDecimal(const std::string& run) {
  auto fault = [&](std::string_view why) {
    return core::Error::New("parsing " + core::Quote(run) + ": " + std::string(why));
  };
  size_t digits = 0, dots = 0;
  // The caller passes only digits and dots, so whatever is not a dot counts as a digit. A lone "."
  // or an empty run has none and is refused.
  for (char c : run) (c == '.' ? dots : digits)++;
  if (digits == 0 || dots > 1) return fault("invalid syntax");
  errno = 0;
  double v = std::strtod(run.c_str(), nullptr);
  // ERANGE can also mean underflow, where the tiny result is accepted; only infinity is refused.
  if (errno == ERANGE && std::isinf(v)) return fault("value out of range");
  return v;
}

}  // namespace

core::Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ',')) end++;
  std::string run;
  for (char c : text.substr(0, end)) {
    if (c != ',') run.push_back(c);
  }
  auto number = ParseDecimal(run);
  if (!number) return number.error();

  std::string unit = core::ToLowerUnicode(core::TrimSpace(text.substr(end)));
  const Unit* found = nullptr;
  for (const auto& u : kUnits) {
    // Names in the table are unique, so at most one matches; a bare number matches the empty name,
    // with multiplier 1.
    if (u.name == unit) found = &u;
  }
  if (!found) return core::Error::New("unhandled size name: " + unit);

  double bytes = *number * found->multiplier;
  // The bound is 2^64: converting a double that large to uint64_t is undefined. 18EB is 1.8e19 and
  // passes, 19EB is 1.9e19 and does not.
  if (bytes >= 18446744073709551616.0) return core::Error::New("too large: " + std::string(text));
  return static_cast<uint64_t>(bytes);
}

}  // namespace logger
