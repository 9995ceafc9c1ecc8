/*
 * Checks names byte by byte against ASCII ranges, whatever the locale, and joins name parts; an
 * empty name or a non-ASCII byte fails both checks.
 */
#include "platform/prom/names.h"

namespace prom {
namespace {

bool IsLetterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    const char c = name[i];
    // Digits pass from the second byte on: "a1" is valid, "1a" is not.
    if (!(IsLetterOrUnderscore(c) || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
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
  // The parts "", "http" and "total" give "http_total": "_" goes in once something precedes it.
  for (std::string_view part : {ns, subsystem, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

}  // namespace prom
