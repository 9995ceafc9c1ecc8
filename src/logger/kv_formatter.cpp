/*
 * Builds a start-up line in one of two layouts, depending on whether the output is a terminal. The
 * first Format call asks the descriptor and keeps the answer in terminal_, unless the constructor
 * was given one. Both layouts pass field values through QuoteValueIfNeeded and end the line with a
 * newline of their own.
 */
#include "src/logger/kv_formatter.h"

#include <termios.h>

#include "platform/core/text.h"

namespace logger {
namespace {

bool NeedsQuoting(std::string_view value) {
  for (char c : value) {
    bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!bare) return true;
  }
  return false;
}

bool IsTerminal(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

}  // namespace

std::string QuoteValueIfNeeded(std::string_view value) {
  return NeedsQuoting(value) ? core::Quote(value) : std::string(value);
}

std::string KeyValueFormatter::Format(const LogRecord& record) {
  if (!terminal_) terminal_ = IsTerminal(fd_);
  std::string line;
  if (*terminal_) {
    const int colour = LevelColour(record.level);
    std::string_view message = record.message;
    // Drops one final newline so that padding and fields stay on the line; the plain layout keeps
    // it, escaped within quotes.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    line = fmt::format("\x1b[{}m{}\x1b[0m ", colour, LevelWordUpper(record.level).substr(0, 4));
    line.append(message);
    // A 5-character message gets 39 spaces; one of 44 or more gets none and is not cut.
    for (size_t n = core::RuneCount(message); n < 44; n++) line.push_back(' ');
    line.push_back(' ');
    for (const auto& [name, value] : record.fields) {
      line += fmt::format(" \x1b[{}m{}\x1b[0m={}", colour, name, QuoteValueIfNeeded(value.Text()));
    }
  } else {
    line = "level=";
    line.append(LevelWord(record.level));
    if (!record.message.empty()) {
      line += " msg=";
      line += QuoteValueIfNeeded(record.message);
    }
    for (const auto& [name, value] : record.fields) {
      line += ' ';
      line += name;
      line += '=';
      line += QuoteValueIfNeeded(value.Text());
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace logger
