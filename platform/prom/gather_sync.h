// GatherSync: runs Registry::Gather to completion on a private io_context of
// the calling thread, and no longer: work that collectors leave pending is
// dropped with the context. For tests and tools; a server awaits Gather on
// its own event loop instead. Collectors must not need any other event loop.
#pragma once

#include "platform/prom/gather.h"
#include "platform/prom/registry.h"

namespace prom {

Gathered GatherSync(const Registry& registry);

}  // namespace prom
