// The scrape settings record. It starts empty and is filled at set-up from
// the configuration file and the command line.
#pragma once

#include <string>

namespace config {

struct Settings {
  std::string ScrapeUri;  // `scrape_uri`
  bool Insecure = false;  // `insecure`

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace config
