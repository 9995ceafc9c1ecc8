// The switch of the process's logger from standard error to the rotating log
// file that the log settings name, at the level they give.
#pragma once

#include "platform/core/error.h"
#include "src/config/settings.h"

namespace server {

// Fails, with the reason logged, only on a `max_size` that cannot be read.
[[nodiscard]] core::Error SetUpLog(const config::LogSettings& log);

}  // namespace server
