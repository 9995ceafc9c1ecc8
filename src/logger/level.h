// The four log levels the program uses. A smaller number is more severe; a
// message is written when its number is at most the configured level's.
#pragma once

#include <cstdint>
#include <string_view>

namespace logger {

enum class LogLevel : int32_t { Error = 2, Warn = 3, Info = 4, Debug = 5 };

// "error", "warning", "info", "debug": the word of start-up lines.
std::string_view LevelWord(LogLevel level);
// "ERROR", "WARNING", "INFO", "DEBUG": the word of log-file lines; "UNKNOWN"
// for a number outside the four.
std::string_view LevelWordUpper(LogLevel level);
// The terminal colour code of the level (31, 33, 36, 37).
int LevelColour(LogLevel level);

}  // namespace logger
