// Unpack: reads the scrape settings from the configuration file at `path`
// (the one the `config` option names), decoding the first YAML document of
// the open file.
#pragma once

#include <string>

#include "platform/core/error.h"
#include "src/config/settings.h"

namespace exporter {

// A missing file is logged and leaves `target` as it was (no error). A file
// that cannot be opened, holds no document ("EOF"), or does not decode gives
// the error; after type errors the keys without fault are applied.
[[nodiscard]] core::Error Unpack(const std::string& path, config::Settings& target);

}  // namespace exporter
