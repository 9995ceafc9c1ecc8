/*
 * Reads the size limit before it touches the logger, so a bad value leaves logging as it was; only
 * then is the rotator built and handed to Init.
 */
#include "src/server/setup_log.h"

#include <limits>

#include "src/logger/bytesize.h"
#include "src/logger/filerotator.h"
#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace server {

core::Error SetUpLog(const config::LogSettings& log) {
  auto size = logger::ParseByteSize(log.max_size);
  if (!size) {
    // Goes to the logger in use before the switch, as Init has not run yet.
    logger::Logf(logger::LogLevel::Error, texts::kLogSizeUnreadable, size.error());
    return size.error();
  }
  // Sizes of 2^63 bytes and more cannot be reached: they mean "no limit".
  const int64_t max_size = *size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(*size);
  auto rotator = logger::NewFileRotator(log.log_path, max_size, log.max_age);
  logger::Init(rotator, log.level);
  return {};
}

}  // namespace server
