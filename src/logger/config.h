// The log settings record, nested under the key `log` of the configuration.
#pragma once

#include <string>

#include "platform/core/duration.h"

namespace logger {

struct Config {
  std::string Level;     // `level`: "debug", "info" or "warn" in any case
  std::string LogPath;   // `log_path`: the active log file
  std::string MaxSize;   // `max_size`: rotation size, such as "10MB"
  core::Duration MaxAge; // `max_age`: rotation age

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace logger
