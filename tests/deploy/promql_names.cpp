#include "tests/deploy/promql_names.h"

#include <cctype>

namespace deploytest {
namespace {

bool IdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool IdentifierPart(char c) { return IdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Words that are never metric names when they stand where one could.
const std::set<std::string_view> kKeywords = {
    // aggregations
    "sum", "min", "max", "avg", "group", "stddev", "stdvar", "count", "count_values", "bottomk", "topk",
    "quantile",
    // operators and modifiers
    "and", "or", "unless", "atan2", "bool", "offset", "by", "without", "on", "ignoring", "group_left",
    "group_right", "start", "end",
    // number words
    "inf", "Inf", "INF", "nan", "NaN", "NAN",
};
// Keywords followed by a list of label names in parentheses.
const std::set<std::string_view> kLabelLists = {"by", "without", "on", "ignoring", "group_left", "group_right"};

// The position just past the string literal that starts at `i`.
size_t SkipString(std::string_view s, size_t i) {
  const char quote = s[i++];
  while (i < s.size() && s[i] != quote) i += (s[i] == '\\' && quote != '`') ? 2 : 1;
  return i + 1;
}

// The position just past the group that opens at `i` with `open`; strings
// inside it are passed over whole.
size_t SkipGroup(std::string_view s, size_t i, char open, char close, bool* names_metric) {
  int depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = SkipString(s, i);
      continue;
    }
    if (names_metric && s.substr(i).starts_with("__name__")) *names_metric = true;
    if (c == open) depth++;
    if (c == close && --depth == 0) return i + 1;
    i++;
  }
  return i;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

}  // namespace

std::set<std::string> MetricNames(std::string_view s) {
  std::set<std::string> names;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = SkipString(s, i);
    } else if (c == '#') {  // a comment to the end of the line
      while (i < s.size() && s[i] != '\n') i++;
    } else if (c == '{') {
      bool by_name = false;
      i = SkipGroup(s, i, '{', '}', &by_name);
      if (by_name) names.insert("__name__");
    } else if (c == '[') {
      i = SkipGroup(s, i, '[', ']', nullptr);
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < s.size() &&
                                                               std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A number or a duration (1e3, 0x1f, 5m, 1h30m): letters included.
      while (i < s.size() && (IdentifierPart(s[i]) || s[i] == '.')) i++;
    } else if (IdentifierStart(c)) {
      size_t start = i;
      while (i < s.size() && IdentifierPart(s[i])) i++;
      std::string_view word = s.substr(start, i - start);
      size_t next = SkipSpace(s, i);
      if (kLabelLists.count(word)) {
        if (next < s.size() && s[next] == '(') i = SkipGroup(s, next, '(', ')', nullptr);
      } else if (kKeywords.count(word) == 0 && (next >= s.size() || s[next] != '(')) {
        names.insert(std::string(word));  // not a call: a selector
      }
    } else {
      i++;
    }
  }
  return names;
}

}  // namespace deploytest
