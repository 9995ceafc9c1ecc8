#include "src/config/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"
#include "src/config/settings_schema.h"
#include "src/logger/log.h"
#include "src/utils/file.h"
#include "src/texts/fixed_texts.h"

namespace config {

using logger::LogLevel;

void ReadCommonSettings(const std::string& path, Settings& settings) {
  auto data = core::ReadFile(path);
  if (!data) {
    logger::logf(LogLevel::Error, texts::kConfigReadFailed, data.error());
    logger::logParts(LogLevel::Info, texts::kUseDefaultConfig);
    return;
  }
  if (core::Error err = yaml::Decode(*data, CommonSettingsSchema(), settings)) {
    logger::logf(LogLevel::Error, texts::kConfigParseFailed, err);
    logger::logParts(LogLevel::Info, texts::kUseDefaultConfig);
    return;
  }
  logger::logf(LogLevel::Info, texts::kConfigLoaded, path);
  logger::logParts(LogLevel::Info, texts::kCommonConfigLoaded);
}

core::Error Unpack(const std::string& path, Settings& settings) {
  if (!utils::FileExists(path)) {
    logger::logf(LogLevel::Error, texts::kConfigNotFound, path);
    logger::logParts(LogLevel::Debug, texts::kUseDefaultConfig);
    return {};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    core::Error err = core::Error::FromErrno("open " + path + ": ", errno);
    logger::logParts(LogLevel::Error, texts::kConfigOpenFailed, err);
    return err;
  }
  core::Error err = yaml::DecodeFd(fd, ScrapeSettingsSchema(), settings);
  ::close(fd);
  return err;
}

void ReadScrapeSettings(const Options& options, Settings& settings) {
  if (core::Error err = Unpack(options.config_path, settings)) {
    logger::logParts(LogLevel::Error, texts::kUnpackFailed, err);
    logger::logParts(LogLevel::Info, texts::kUseDefaultConfig);
  }
  if (!options.scrape_uri.empty()) {
    logger::logParts(LogLevel::Info, texts::kScrapeUriOverride);
    settings.scrape_uri = options.scrape_uri;
  }
}

}  // namespace config
