/*
 * Wraps a shared limiter in a step that turns its error into a 429.
 */
#include "src/server/ratelimit_middleware.h"

#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter, core::Duration interval, int64_t size) {
  logger::LogParts(logger::LogLevel::Info, texts::kRateLimitInit);
  logger::Logf(logger::LogLevel::Debug, texts::kRateLimitSettings,
               interval, size);
  return [limiter = std::move(limiter)](Request& r) {
    if (core::Error err = limiter->Get()) {
      // Stored before Fail, which takes the body from it; a set error also stops the chain.
      r.error = err;
      r.Fail(429);
    }
  };
}

}  // namespace server
