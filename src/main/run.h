// Run: the whole life of the service. Sets up the logger and the Server, runs
// the set-up sequence, serves until SIGINT, SIGTERM or a listener failure,
// stops in order, and returns the error the service ends with (none after a
// stop by signal).
#pragma once

#include <string>

#include "platform/core/error.h"

namespace entry {

core::Error Run(std::string name, std::string version);

}  // namespace entry
