// Set-up step 3: the switch from start-up mode to the rotating log file.
#include <limits>

#include "src/logger/bytesize.h"
#include "src/logger/filerotator.h"
#include "src/logger/log.h"
#include "src/server/server.h"

namespace server {

core::Error Server::setupLog() {
  auto size = logger::parseByteSize(CommonConfig.Logging.MaxSize);
  if (!size) {
    logger::logf(logger::LogLevel::Error, "Parsing log size failed: {}", size.error());
    return size.error();
  }
  // Sizes of 2^63 bytes and more cannot be reached: they mean "no limit".
  const int64_t max_size = *size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(*size);
  auto rotator = logger::NewFileRotator(CommonConfig.Logging.LogPath, max_size, CommonConfig.Logging.MaxAge);
  logger::Init(rotator, CommonConfig.Logging.Level);
  return {};
}

}  // namespace server
