#include "src/server/ratelimit_middleware.h"

#include "src/config/command_line.h"
#include "src/logger/log.h"

namespace server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  logger::logParts(logger::LogLevel::Info, "ratelimit middleware init");
  const auto& options = config::Options();
  logger::logf(logger::LogLevel::Debug, "ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
               options.rate_limit_interval.value(), options.rate_limit_size.value());
  return [limiter = std::move(limiter)](Request& r) {
    if (core::Error err = limiter->Get()) {
      r.Error = err;
      r.Fail(429);
    }
  };
}

}  // namespace server
