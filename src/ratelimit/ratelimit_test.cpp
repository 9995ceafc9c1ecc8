#include "src/ratelimit/ratelimit.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "platform/asio/event_loop.h"

namespace ratelimit {
namespace {

using core::Duration;

TEST(RateLimiterTest, RefusesBadParameters) {
  asiox::EventLoop loop(1);
  struct Case {
    int64_t interval_ns;
    int64_t size;
    const char* error;
  } cases[] = {
      {0, 0, "limit must be greater than zero"},
      {Duration::kSecond, -1, "limit must be greater than zero"},
      {-1, 10, "invalid limit"},
      {0, 10, "invalid limit"},
  };
  for (const auto& c : cases) {
    auto r = NewRateLimiter(loop.context(), Duration{c.interval_ns}, c.size);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(RateLimiterTest, StartsFullAndRefillsOnePerTick) {
  asiox::EventLoop loop(1);
  auto r = NewRateLimiter(loop.context(), Duration{200 * Duration::kMillisecond}, 3);
  ASSERT_TRUE(r.ok());
  auto limiter = *r;
  for (int i = 0; i < 3; i++) EXPECT_FALSE(limiter->Get()) << i;
  EXPECT_EQ(limiter->Get().message(), "rate limited");
  loop.Start();
  // One tick later exactly one more token is there (waiting is not timing:
  // the check is on the count, however late the tick comes).
  while (limiter->Available() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(limiter->Get());
  EXPECT_EQ(limiter->Get().message(), "rate limited");
}

TEST(RateLimiterTest, NeverHoldsMoreThanItsCapacity) {
  asiox::EventLoop loop(1);
  auto limiter = *NewRateLimiter(loop.context(), Duration{Duration::kMillisecond}, 5);
  loop.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // many ticks on a full bucket
  EXPECT_EQ(limiter->Available(), 5);
  EXPECT_FALSE(limiter->Add());
}

TEST(RateLimiterTest, AnIntervalOfCenturiesNeverRefills) {
  // The longest interval that can be written: its first tick lies past the
  // end of the clock, so the refill must wait for ever, neither fire at once
  // nor busy the loop.
  boost::asio::io_context ioc;
  auto limiter = *NewRateLimiter(ioc, Duration{std::numeric_limits<int64_t>::max()}, 2);
  EXPECT_FALSE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  const size_t handlers = ioc.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(limiter->Available(), 0);
  EXPECT_LE(handlers, 2u);
}

TEST(RateLimiterTest, ConcurrentTakersNeverShareATokenNorGoBelowZero) {
  RateLimiter limiter(1000, Duration{Duration::kSecond});
  std::atomic<int> taken{0}, added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; i++) {
        if (!limiter.Get()) taken++;
        if (i % 3 == 0 && limiter.Add()) added++;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4000 attempts on 1000 tokens plus refills: the bucket ran dry, and every
  // token taken was one that was there.
  EXPECT_GT(taken.load(), 1000);
  EXPECT_EQ(limiter.Available(), 1000 - taken.load() + added.load());
  EXPECT_GE(limiter.Available(), 0);
}

}  // namespace
}  // namespace ratelimit
