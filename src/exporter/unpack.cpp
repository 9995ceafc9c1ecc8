/*
 * Decodes a configuration file over the caller's Settings record; an absent file returns early as
 * success.
 */
#include "src/exporter/unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/yaml/decode.h"
#include "src/config/settings_schema.h"
#include "src/logger/log.h"
#include "src/utils/file.h"

namespace exporter {

using logger::LogLevel;

core::Error Unpack(const std::string& path, config::Settings& target) {
  if (!utils::FileExists(path)) {
    logger::logf(LogLevel::Error, "{} file not found", path);
    logger::logParts(LogLevel::Debug, "Use default config");
    return {};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The error is built from errno before the logging call, which could change it.
    core::Error err = core::Error::FromErrno("open " + path + ": ", errno);
    logger::logParts(LogLevel::Error, "Failed to open config file: ", err);
    return err;
  }
  // The result is held until the descriptor is closed, so success and failure both release it.
  core::Error err = yaml::DecodeFd(fd, config::SettingsSchema(), target);
  ::close(fd);
  return err;
}

}  // namespace exporter
