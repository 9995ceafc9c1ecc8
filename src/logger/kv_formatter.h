// KeyValueFormatter: the start-up layout, written to standard error.
//
// On a non-terminal: `level=info msg="a b" name=value\n`, fields in name
// order, values bare when they hold only [A-Za-z0-9-._/@^+] (or nothing) and
// double-quoted with escapes otherwise. On a terminal: one coloured line with
// the upper-case level's first four letters and the message padded to 44
// characters. Whether the output is a terminal is decided once, on the first
// line formatted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/logger/formatter.h"

namespace logger {

class KeyValueFormatter : public Formatter {
 public:
  // `fd` is the descriptor the lines go to; `terminal` forces the decision
  // instead of asking the descriptor.
  explicit KeyValueFormatter(int fd = 2, std::optional<bool> terminal = std::nullopt)
      : fd_(fd), terminal_(terminal) {}

  std::string Format(const LogRecord& record) override;

 private:
  int fd_;
  std::optional<bool> terminal_;
};

// `value` as the key/value layout writes it: bare or double-quoted.
std::string QuoteValueIfNeeded(std::string_view value);

}  // namespace logger
