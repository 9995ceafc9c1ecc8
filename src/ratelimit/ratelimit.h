// RateLimiter: a token bucket. It starts full; a refill task on the event
// loop adds one token per interval up to the capacity; Get takes one token
// without waiting. Taking and adding are single lock-free operations on one
// counter bounded by [0, capacity], so two takers never share a token.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/core/duration.h"
#include "platform/core/error.h"

namespace boost::asio {
class io_context;
}

namespace ratelimit {

inline constexpr std::string_view kErrLimitNotPositive = "limit must be greater than zero";
inline constexpr std::string_view kErrInvalidLimit = "invalid limit";
inline constexpr std::string_view kErrRateLimited = "rate limited";

class RateLimiter : public std::enable_shared_from_this<RateLimiter> {
 public:
  RateLimiter(int64_t capacity, core::Duration limit) : tokens_(capacity), capacity_(capacity), limit_(limit) {}

  // Takes one token; kErrRateLimited when none is left.
  core::Error Get();
  // Adds one token unless the bucket is full; true when one was added.
  bool Add();
  int64_t Available() const { return tokens_.load(std::memory_order_relaxed); }
  int64_t capacity() const { return capacity_; }

 private:
  friend core::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(boost::asio::io_context&, core::Duration,
                                                                   int64_t);
  // The refill task: one token per tick of a periodic timer, for as long as
  // the event loop runs.
  void StartRefreshTokens(boost::asio::io_context& ioc);

  std::atomic<int64_t> tokens_;
  const int64_t capacity_;
  const core::Duration limit_;
};

// A full bucket of `size` tokens refilled every `interval`, or the error
// "limit must be greater than zero" (size checked first) or "invalid limit".
core::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(boost::asio::io_context& ioc, core::Duration interval,
                                                          int64_t size);

}  // namespace ratelimit
