/*
 * Reads YAML configuration into a settings record, with one schema for the common keys and another
 * for the scrape keys. The two Read...Settings functions log their failures and return nothing, so
 * start-up goes on; Unpack also hands its error back to the caller. A key missing from the file
 * keeps the value already in the record.
 */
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
    logger::Logf(LogLevel::Error, texts::kConfigReadFailed, data.error());
    logger::LogParts(LogLevel::Info, texts::kUseDefaultConfig);
    return;
  }
  if (core::Error err = yaml::Decode(*data, CommonSettingsSchema(), settings)) {
    logger::Logf(LogLevel::Error, texts::kConfigParseFailed, err);
    logger::LogParts(LogLevel::Info, texts::kUseDefaultConfig);
    return;
  }
  logger::Logf(LogLevel::Info, texts::kConfigLoaded, path);
  logger::LogParts(LogLevel::Info, texts::kCommonConfigLoaded);
}

core::Error Unpack(const std::string& path, Settings& settings) {
  if (!utils::FileExists(path)) {
    logger::Logf(LogLevel::Error, texts::kConfigNotFound, path);
    logger::LogParts(LogLevel::Debug, texts::kUseDefaultConfig);
    // A missing file counts as success, so the caller does not report it a second time.
    return {};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Built before anything is logged, since logging may change errno.
    core::Error err = core::Error::FromErrno("open " + path + ": ", errno);
    logger::LogParts(LogLevel::Error, texts::kConfigOpenFailed, err);
    return err;
  }
  core::Error err = yaml::DecodeFd(fd, ScrapeSettingsSchema(), settings);
  ::close(fd);
  return err;
}

bool ReadInsecureKey(const std::string& path) {
  auto data = core::ReadFile(path);
  if (!data) return false;
  // A fresh record, so the answer is the default, false, unless the file sets the key.
  Settings read;
  (void)yaml::Decode(*data, ScrapeSettingsSchema(), read);  // keys without fault are applied
  return read.insecure;
}

void ReadScrapeSettings(const Options& options, Settings& settings) {
  if (core::Error err = Unpack(options.config_path, settings)) {
    logger::LogParts(LogLevel::Error, texts::kUnpackFailed, err);
    logger::LogParts(LogLevel::Info, texts::kUseDefaultConfig);
  }
  // Runs even when the file failed. An empty option, not given or refused as invalid, leaves the
  // file's URI in place.
  if (!options.scrape_uri.empty()) {
    logger::LogParts(LogLevel::Info, texts::kScrapeUriOverride);
    settings.scrape_uri = options.scrape_uri;
  }
}

}  // namespace config
