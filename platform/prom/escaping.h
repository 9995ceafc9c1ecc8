// Name escaping schemes a scraper may ask for with the "escaping" parameter
// of its Accept header, and the escaping of metric names by them. A name that
// is already a valid metric name comes out unchanged under every scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prom {

enum class EscapingScheme { kAllowUtf8, kUnderscores, kDots, kValues };

// "allow-utf-8", "underscores", "dots", "values".
std::string_view EscapingSchemeName(EscapingScheme scheme);
// The scheme of that exact name, or nothing.
std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name);

// kAllowUtf8: unchanged.
// kUnderscores: every character not allowed in a metric name becomes "_".
// kDots: "_" becomes "__", "." becomes "_dot_", any other character not
//   allowed becomes "__".
// kValues: "U__" followed by the name with "_" doubled and every character
//   not allowed written as "_<hex code point>_" ("_FFFD_" for invalid UTF-8).
std::string EscapeName(std::string_view name, EscapingScheme scheme);
// Whether EscapeName changes `name` under `scheme`.
bool NameNeedsEscaping(std::string_view name, EscapingScheme scheme);

}  // namespace prom
