#include "src/config/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"
#include "src/config/settings_schema.h"
#include "src/logger/log.h"
#include "src/utils/file.h"

namespace config {

using logger::LogLevel;

void ReadCommonSettings(const std::string& path, Settings& settings) {
  auto data = core::ReadFile(path);
  if (!data) {
    logger::logf(LogLevel::Error, "Failed to read config file: {}", data.error());
    logger::logParts(LogLevel::Info, "Use default config");
    return;
  }
  if (core::Error err = yaml::Decode(*data, CommonSettingsSchema(), settings)) {
    logger::logf(LogLevel::Error, "Failed to parse config file: {}", err);
    logger::logParts(LogLevel::Info, "Use default config");
    return;
  }
  logger::logf(LogLevel::Info, "Loaded config file from: {}", path);
  logger::logParts(LogLevel::Info, "CommonConfig file loaded");
}

core::Error Unpack(const std::string& path, Settings& settings) {
  if (!utils::FileExists(path)) {
    logger::logf(LogLevel::Error, "{} file not found", path);
    logger::logParts(LogLevel::Debug, "Use default config");
    return {};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    core::Error err = core::Error::FromErrno("open " + path + ": ", errno);
    logger::logParts(LogLevel::Error, "Failed to open config file: ", err);
    return err;
  }
  core::Error err = yaml::DecodeFd(fd, ScrapeSettingsSchema(), settings);
  ::close(fd);
  return err;
}

void ReadScrapeSettings(const Options& options, Settings& settings) {
  if (core::Error err = Unpack(options.config_path, settings)) {
    logger::logParts(LogLevel::Error, "Failed to unpack config: ", err);
    logger::logParts(LogLevel::Info, "Use default config");
  }
  if (!options.scrape_uri.empty()) {
    logger::logParts(LogLevel::Info, "Using command-line parameters to override configuration parameters");
    settings.scrape_uri = options.scrape_uri;
  }
}

}  // namespace config
