// The common settings record and its built-in defaults.
//
// The entry point copies kDefaultConfig whole into the Server before set-up;
// the configuration file is then read over it, so a key the file leaves out
// keeps its default.
#pragma once

#include <cstdint>
#include <string>

#include "src/logger/config.h"

namespace exporter {

struct Config {
  logger::Config Logging;   // `log`
  std::string Address;      // `address`: the listener's host
  int64_t Port = 0;         // `port`: the listener's port
  std::string MetricsPath;  // `metricsPath`: the route of the metrics endpoint

  friend bool operator==(const Config&, const Config&) = default;
};

extern const Config kDefaultConfig;

}  // namespace exporter
