/*
 * Maps a level to its words and terminal colour; the switches have no default label, so compilers
 * can warn about a level left out, and a number outside the enum falls through to the final
 * return.
 */
#include "src/logger/level.h"

namespace logger {

std::string_view LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  return "unknown";
}

std::string_view LevelWordUpper(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARNING";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
  }
  return "UNKNOWN";
}

int LevelColour(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return 31;
    case LogLevel::Warn: return 33;
    case LogLevel::Info: return 36;
    case LogLevel::Debug: return 37;
  }
  return 37;
}

}  // namespace logger
