/*
 * Turns argv[0], COLUMNS and the terminal's size into the program name and help width. Only
 * TerminalColumns asks the system; its result is passed to OutputWidth as the fallback.
 */
#include "platform/flags/environment.h"

#include <sys/ioctl.h>

#include <charconv>
#include <climits>
#include <cstdint>

namespace flags {

// Trailing slashes go first, but one character is kept: "dir/qs/" becomes "dir/qs", then "qs",
// while "///" stops at "/".
std::string ProgramName(std::string_view argv0) {
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (argv0.empty()) return ".";
  if (argv0 == "/") return "/";
  size_t slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  return std::string(argv0);
}

int OutputWidth(std::optional<std::string_view> columns_env, std::optional<int> terminal_columns) {
  if (columns_env && !columns_env->empty()) {
    std::string_view text = *columns_env;
    if (text[0] == '+') text.remove_prefix(1);  // "+100" is a whole number too
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Partly read text such as "12x" falls through to the terminal, but 0 is taken as given.
    if (ec == std::errc() && end == text.data() + text.size() && value >= INT_MIN && value <= INT_MAX) {
      return static_cast<int>(value);
    }
  }
  if (terminal_columns && *terminal_columns > 0) return *terminal_columns;
  return 80;
}

std::optional<int> TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace flags
