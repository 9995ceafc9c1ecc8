// The set-up's readers of the configuration file named by the `config`
// option. Each applies its own keys over the record it is given and logs
// what it did; none fails the set-up.
#pragma once

#include <string>

#include "platform/core/error.h"
#include "src/config/command_line.h"
#include "src/config/settings.h"

namespace config {

// The listener's, the metrics path's and the log's keys, read from the whole
// file. A file that cannot be read or decoded is logged and leaves
// `settings` as it was (the defaults).
void ReadCommonSettings(const std::string& path, Settings& settings);

// The scrape settings (`scrape_uri`, `insecure`), from the first YAML
// document of the open file. A missing file is logged and leaves `settings`
// as it was (no error). A file that cannot be opened, holds no document
// ("EOF"), or does not decode gives the error; after type errors the keys
// without fault are applied.
[[nodiscard]] core::Error Unpack(const std::string& path, Settings& settings);

// The file's `insecure` key, read without a word logged: false when the
// file or the key cannot be read.
bool ReadInsecureKey(const std::string& path);

// Unpack, with its failure logged, then the command line's scrape URI over
// the file's.
void ReadScrapeSettings(const Options& options, Settings& settings);

}  // namespace config
