// Text layout for the help screens: word wrapping and the two-column rows of
// option names and help texts. Widths count code points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flags {

// `text`'s words (separated by blanks, tabs or line breaks) filled greedily
// into lines of at most `width` code points; a longer word gets a line of its
// own. A width below 1 means no limit. Empty text gives one empty line.
std::vector<std::string> WrapWords(std::string_view text, int width);

struct Row {
  std::string left;   // "-c, --config=PATH"
  std::string right;  // the help text
};

// Rows indented by two spaces. The left column is as wide as the longest left
// text shorter than 30 code points, then two spaces, then the help text
// wrapped to `width` less that help column, continuation lines starting at
// the help column. A left text of 30 or more is written whole with the two
// spaces after it, and its help starts on the next line at the help column.
// Every line ends in "\n".
std::string FormatRows(const std::vector<Row>& rows, int width);

}  // namespace flags
