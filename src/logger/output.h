// LogOutput: echoes a text to standard output, exactly as formatted and with
// no line feed added, then logs the same text at info.
#pragma once

#include <string>

#include "platform/core/fd_io.h"
#include "src/logger/log.h"

namespace logger {

template <class... Args>
void LogOutput(fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  (void)core::WriteAll(1, text);  // a failure to write to standard output is ignored
  Logf(LogLevel::Info, "{}", text);
}

}  // namespace logger
