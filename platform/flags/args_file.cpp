/*
 * Reads an arguments file whole and, as a separate step, cuts text into arguments. The splitter
 * touches no file, so it works as well on text that another FileReader supplied.
 */
#include "platform/flags/args_file.h"

#include "platform/core/fd_io.h"
#include "platform/core/text.h"

namespace flags {

core::Result<std::string> ReadArgumentsFile(const std::string& path) {
  std::string contents;
  std::string_view op;
  if (int errnum = core::ReadWholeFile(path, contents, op)) {
    const char* what = op == "open" ? "failed to open arguments file " : "failed to read arguments from ";
    return core::Error::New(what + core::Quote(path) + ": " + core::SystemReason(errnum));
  }
  return contents;
}

std::vector<std::string> ArgumentLines(std::string_view contents) {
  std::vector<std::string> lines;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    // A last line without a break gives npos; end + 1 would then wrap to 0, remove nothing and
    // loop for ever.
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace flags
