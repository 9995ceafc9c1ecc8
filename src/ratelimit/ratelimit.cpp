/*
 * Takes and adds tokens through compare-and-swap loops on one atomic counter, so no caller waits
 * on a lock. NewRateLimiter checks its arguments, makes the shared limiter and spawns the
 * coroutine that calls Add on each tick. Between ticks that coroutine holds only a weak pointer,
 * so it does not keep the limiter alive.
 */
#include "src/ratelimit/ratelimit.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ratelimit {
namespace {

using Clock = std::chrono::steady_clock;

// `t` + `period`, or the clock's end when the sum would pass it: an interval
// of centuries means "never", not a time that wrapped into the past.
Clock::time_point Later(Clock::time_point t, std::chrono::nanoseconds period) {
  // Compares before adding, since the sum itself could overflow: with an end of 100 and a period
  // of 30, any `t` from 70 up gives 100.
  if (t >= Clock::time_point::max() - period) return Clock::time_point::max();
  return t + period;
}

boost::asio::awaitable<void> Refill(std::weak_ptr<RateLimiter> weak, std::chrono::nanoseconds period) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer ticker(ex);
  auto next = Later(Clock::now(), period);
  for (;;) {
    ticker.expires_at(next);
    boost::system::error_code ec;
    co_await ticker.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
    // The strong reference ends with this pass, so the task never prolongs the limiter's life
    // across a wait.
    auto limiter = weak.lock();
    if (!limiter) co_return;
    limiter->Add();
    // Like a ticker, drop the ticks a slow loop missed instead of bursting.
    next = Later(next, period);
    const auto now = Clock::now();
    // With a period of 10, a tick due at 20 but handled at 47 gives 30, already past, so the next
    // is 57.
    if (next < now) next = Later(now, period);
  }
}

}  // namespace

core::Error RateLimiter::Get() {
  int64_t n = tokens_.load(std::memory_order_relaxed);
  // A failed exchange reloads `n`, so each retry tests the current count.
  while (n > 0) {
    if (tokens_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return {};
  }
  return core::Error::New(std::string(kErrRateLimited));
}

bool RateLimiter::Add() {
  int64_t n = tokens_.load(std::memory_order_relaxed);
  while (n < capacity_) {
    if (tokens_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void RateLimiter::StartRefreshTokens(boost::asio::io_context& ioc) {
  // weak_from_this needs a shared_ptr owner already in place, so this cannot move into the
  // constructor.
  boost::asio::co_spawn(ioc, Refill(weak_from_this(), std::chrono::nanoseconds(limit_.ns)), boost::asio::detached);
}

core::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(boost::asio::io_context& ioc, core::Duration interval,
                                                          int64_t size) {
  if (size <= 0) return core::Error::New(std::string(kErrLimitNotPositive));
  if (interval.ns <= 0) return core::Error::New(std::string(kErrInvalidLimit));
  auto limiter = std::make_shared<RateLimiter>(size, interval);
  limiter->StartRefreshTokens(ioc);
  return limiter;
}

}  // namespace ratelimit
