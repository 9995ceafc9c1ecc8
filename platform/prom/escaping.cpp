/*
 * Rewrites metric names into the character set of the scheme a scraper chose, and maps schemes to
 * and from their names. EscapeName first asks NameNeedsEscaping and copies the name if nothing is
 * to be done; otherwise it walks the name one decoded character at a time, appending each one's
 * replacement. No state is kept between calls.
 */
#include "platform/prom/escaping.h"

#include "platform/core/text.h"
#include "platform/prom/names.h"

#include <fmt/format.h>

namespace prom {
namespace {

// Whether the character may stand at byte offset `pos` of a metric name.
bool IsNameChar(char32_t r, size_t pos) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_' || r == ':' || (pos > 0 && r >= '0' && r <= '9');
}

}  // namespace

std::string_view EscapingSchemeName(EscapingScheme scheme) {
  switch (scheme) {
    case EscapingScheme::kAllowUtf8: return "allow-utf-8";
    case EscapingScheme::kDots: return "dots";
    case EscapingScheme::kValues: return "values";
    case EscapingScheme::kUnderscores: break;
  }
  return "underscores";
}

std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name) {
  for (auto s : {EscapingScheme::kAllowUtf8, EscapingScheme::kUnderscores, EscapingScheme::kDots,
                 EscapingScheme::kValues}) {
    // Matching against EscapingSchemeName keeps both directions in step; a new scheme must also
    // join this list to be parsed.
    if (EscapingSchemeName(s) == name) return s;
  }
  return std::nullopt;
}

bool NameNeedsEscaping(std::string_view name, EscapingScheme scheme) {
  return scheme != EscapingScheme::kAllowUtf8 && !name.empty() && !IsValidMetricName(name);
}

std::string EscapeName(std::string_view name, EscapingScheme scheme) {
  if (!NameNeedsEscaping(name, scheme)) return std::string(name);
  std::string out;
  if (scheme == EscapingScheme::kValues) out = "U__";
  for (size_t pos = 0; pos < name.size();) {
    const core::Rune r = core::DecodeRune(name.substr(pos));
    const std::string_view raw = name.substr(pos, r.size);
    // The offset matters for digits: "1.a" under kUnderscores gives "__a", while "a.1" gives
    // "a_1".
    const bool allowed = r.valid && IsNameChar(r.value, pos);
    switch (scheme) {
      case EscapingScheme::kUnderscores:
        out += allowed ? raw : "_";
        break;
      case EscapingScheme::kDots:
        // Tested before `allowed`, which holds for "_" too and would leave it single: "a.b_c"
        // becomes "a_dot_b__c".
        if (r.value == '_') {
          out += "__";
        } else if (r.value == '.') {
          out += "_dot_";
        } else {
          out += allowed ? raw : "__";
        }
        break;
      case EscapingScheme::kValues:
        if (r.value == '_') {
          out += "__";
        } else if (allowed) {
          out += raw;
        } else if (r.valid) {
          // "a.b_c" becomes "U__a_2e_b__c".
          out += fmt::format("_{:x}_", static_cast<uint32_t>(r.value));
        } else {
          // Upper case, so distinct from the "_fffd_" of a valid U+FFFD.
          out += "_FFFD_";
        }
        break;
      case EscapingScheme::kAllowUtf8:
        break;
    }
    pos += r.size;
  }
  return out;
}

}  // namespace prom
