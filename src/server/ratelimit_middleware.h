// The rate-limit step of the metrics path: a request that finds no token is
// answered 429 "rate limited" at once and never reaches the exposition.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/duration.h"

#include "src/ratelimit/ratelimit.h"
#include "src/server/request.h"

namespace server {

// Logs its set-up (the interval and size as the options give them) and
// returns the step bound to `limiter`.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter, core::Duration interval, int64_t size);

}  // namespace server
