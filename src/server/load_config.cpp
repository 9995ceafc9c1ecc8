// Set-up steps 2 and 5: the common settings from the configuration file, and
// the scrape settings with the command-line override of the scrape URI.
#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"
#include "src/exporter/config_schema.h"
#include "src/exporter/unpack.h"
#include "src/logger/log.h"
#include "src/server/server.h"

namespace server {

using logger::LogLevel;

// Neither a file that cannot be read nor one that does not parse stops set-up: both are logged and
// the empty error, meaning success, is returned. A caller therefore cannot tell from the result
// whether the file was used.
core::Error Server::loadConfig() {
  const std::string& path = options_.config_path;
  auto data = core::ReadFile(path);
  if (!data) {
    logger::logf(LogLevel::Error, "Failed to read config file: {}", data.error());
    logger::logParts(LogLevel::Info, "Use default config");
    return {};
  }
  if (core::Error err = yaml::Decode(*data, exporter::ConfigSchema(), CommonConfig)) {
    logger::logf(LogLevel::Error, "Failed to parse config file: {}", err);
    logger::logParts(LogLevel::Info, "Use default config");
    return {};
  }
  logger::logf(LogLevel::Info, "Loaded config file from: {}", path);
  logger::logParts(LogLevel::Info, "CommonConfig file loaded");
  return {};
}

// The file is unpacked first and the command line applied after it, so the command line wins; in
// the other order the file could overwrite it.
void Server::loadScrapeSettings() {
  if (core::Error err = exporter::Unpack(options_.config_path, ExporterConfig)) {
    logger::logParts(LogLevel::Error, "Failed to unpack config: ", err);
    logger::logParts(LogLevel::Info, "Use default config");
  }
  const std::string& scrape_uri = options_.scrape_uri;
  // Runs even when unpacking failed. An empty URI means no override was given, so the setting is
  // left alone.
  if (!scrape_uri.empty()) {
    logger::logParts(LogLevel::Info, "Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = scrape_uri;
  }
}

}  // namespace server
