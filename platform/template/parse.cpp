/*
 * Splits template text into plain runs and actions in one pass from left to right, nesting ranges
 * with an explicit stack instead of recursion. A new node goes into the body of the innermost open
 * range, or into the root when none is open, and an end action moves the finished range into its
 * parent. The first fault stops the parse. Field names are checked for their form alone; whether
 * they exist shows at rendering.
 */
#include "platform/template/parse.h"

#include <algorithm>
#include <optional>

namespace tmpl {
namespace {

// Blank input gives an empty view, so "{{ }}" ends up as an unknown action.
std::string_view TrimBlanks(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

int CountLines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// ASCII letters, digits and "_" with no leading digit. A dot is refused, so ".Name.First" is not
// read as a path.
bool IsIdentifier(std::string_view s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || digit(c); });
}

// "." gives "", ".Name" gives "Name"; anything else is no field reference.
std::optional<std::string> ReadFieldRef(std::string_view s) {
  if (s == ".") return std::string();
  if (s.size() > 1 && s[0] == '.' && IsIdentifier(s.substr(1))) return std::string(s.substr(1));
  return std::nullopt;
}

}  // namespace

core::Error TemplateError(std::string_view name, int line, std::string_view reason) {
  return core::Error::New(fmt::format("template: {}:{}: {}", name, line, reason));
}

std::string FieldRef(std::string_view field) { return "." + std::string(field); }

core::Result<std::vector<Node>> ParseTree(std::string_view name, std::string_view text) {
  std::vector<Node> root;
  std::vector<Node> open_ranges;  // innermost last
  // Looked up anew at each use, because pushing to or popping from open_ranges would leave a kept
  // reference dangling.
  auto current = [&]() -> std::vector<Node>& { return open_ranges.empty() ? root : open_ranges.back().body; };

  int line = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find("{{", pos);
    std::string_view plain = text.substr(pos, start == std::string_view::npos ? std::string_view::npos : start - pos);
    if (!plain.empty()) current().push_back({Node::Kind::kText, std::string(plain), line, {}});
    line += CountLines(plain);
    if (start == std::string_view::npos) break;

    size_t end = text.find("}}", start + 2);
    if (end == std::string_view::npos) return TemplateError(name, line, "unclosed action");
    std::string_view written = text.substr(start, end + 2 - start);
    std::string_view action = TrimBlanks(text.substr(start + 2, end - start - 2));
    const int action_line = line;
    line += CountLines(written);
    pos = end + 2;

    if (action == "end") {
      if (open_ranges.empty()) return TemplateError(name, action_line, "unexpected {{end}}");
      // The range is popped before current() is called, which then gives the parent's body.
      Node done = std::move(open_ranges.back());
      open_ranges.pop_back();
      current().push_back(std::move(done));
      continue;
    }
    // The blank after the word is required. A range whose field is malformed falls through to the
    // unknown action error below.
    if (action.starts_with("range") && action.size() > 5 && (action[5] == ' ' || action[5] == '\t')) {
      if (auto field = ReadFieldRef(TrimBlanks(action.substr(5)))) {
        open_ranges.push_back({Node::Kind::kRange, *field, action_line, {}});
        continue;
      }
    } else if (auto field = ReadFieldRef(action)) {
      current().push_back({Node::Kind::kValue, *field, action_line, {}});
      continue;
    }
    return TemplateError(name, action_line, fmt::format("unknown action \"{}\"", written));
  }

  if (!open_ranges.empty()) {
    // The innermost open range is reported. With two opened and one closed, that is the outer one.
    const Node& r = open_ranges.back();
    return TemplateError(name, r.line, fmt::format("{{{{range {}}}}} has no {{{{end}}}}", FieldRef(r.text)));
  }
  return root;
}

}  // namespace tmpl
