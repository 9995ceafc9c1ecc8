/*
 * Breaks help texts into lines and sets them beside their option names in two passes over the
 * rows. The first pass finds the width of the left column, from which the room for the help text
 * follows. The second pads each left text and wraps its help through WrapWords.
 */
#include "platform/flags/layout.h"

#include "platform/core/text.h"

namespace flags {
namespace {

constexpr size_t kIndent = 2;
constexpr size_t kPadding = 2;
constexpr size_t kWideLeft = 30;  // left texts this long get a line of their own

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::string> WrapWords(std::string_view text, int width) {
  std::vector<std::string> lines(1);
  size_t used = 0;  // code points on the current line
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) end++;
    std::string_view word = text.substr(i, end - i);
    size_t n = core::RuneCount(word);
    // The 1 is the joining space: at width 3, "a b" fills the line and "c" would make it 5. An
    // empty line takes a word of any length.
    if (used > 0 && width > 0 && used + 1 + n > static_cast<size_t>(width)) {
      lines.emplace_back();
      used = 0;
    }
    if (used > 0) {
      lines.back() += ' ';
      used++;
    }
    lines.back() += word;
    used += n;
    i = end;
  }
  return lines;
}

std::string FormatRows(const std::vector<Row>& rows, int width) {
  size_t column = 0;
  for (const auto& row : rows) {
    size_t n = core::RuneCount(row.left);
    if (n > column && n < kWideLeft) column = n;
  }
  const std::string indent(kIndent, ' ');
  const std::string offset(column + kPadding, ' ');
  // Computed as int because a narrow width makes it negative, which turns wrapping off below.
  const int help_width = width - static_cast<int>(kIndent + column + kPadding);

  std::string out;
  for (const auto& row : rows) {
    std::vector<std::string> lines = WrapWords(row.right, help_width <= 0 ? 0 : help_width);
    size_t n = core::RuneCount(row.left);
    out += indent + row.left;
    // A wide left text can exceed the column, and the unsigned difference would then wrap around.
    if (n < column) out.append(column - n, ' ');
    out.append(kPadding, ' ');
    if (n >= kWideLeft) out += "\n" + indent + offset;
    out += lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); i++) out += indent + offset + lines[i] + "\n";
  }
  return out;
}

}  // namespace flags
