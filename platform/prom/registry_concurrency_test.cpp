// Overlapping gathers on a multi-threaded event loop while collectors are
// being registered: every gather must see a consistent set of collectors.
#include "platform/prom/registry.h"

#include "platform/prom/gather_sync.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <thread>
#include <vector>

namespace prom {
namespace {

// Hands over its samples around a timer wait, so that collections of
// overlapping gathers interleave on the loop's threads.
class SlowCollector final : public Collector {
 public:
  // Zero padding makes order by name agree with order by id: family_009 comes before family_010,
  // so position i among sorted families can be compared with id i.
  explicit SlowCollector(int id) : desc_(fmt::format("family_{:03}", id), "h", {"part"}) {}
  void Describe(DescSink&) override {}
  boost::asio::awaitable<void> Collect(MetricSink& sink) override {
    sink.Add(MustNewConstMetric(desc_, MetricType::kGauge, 1, {"a"}));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::microseconds(200));
    // Suspends the collection between its two samples and frees the thread, so a gather that did
    // not wait for the end would show only "a".
    co_await timer.async_wait(boost::asio::use_awaitable);
    sink.Add(MustNewConstMetric(desc_, MetricType::kGauge, 2, {"b"}));
  }

 private:
  Desc desc_;
};

// The bounds are inclusive. Ids are registered in ascending order, so any consistent set is a run
// from 0 without gaps: with 7 registered, family_000 to family_006.
void ExpectConsistent(const Gathered& g, size_t at_least, size_t at_most) {
  EXPECT_FALSE(g.error()) << g.error().message();
  EXPECT_GE(g.families.size(), at_least);
  EXPECT_LE(g.families.size(), at_most);
  for (size_t i = 0; i < g.families.size(); i++) {
    EXPECT_EQ(g.families[i].name, fmt::format("family_{:03}", i));
    // Stops this helper before the indexing below could reach past the end.
    ASSERT_EQ(g.families[i].metrics.size(), 2u);
    EXPECT_EQ(g.families[i].metrics[0].labels[0].value, "a");
    EXPECT_EQ(g.families[i].metrics[1].labels[0].value, "b");
  }
}

TEST(PromRegistryConcurrency, OverlappingGathersWhileRegistering) {
  constexpr int kInitial = 5, kAdded = 20, kGathers = 60;
  Registry r;
  std::vector<std::shared_ptr<SlowCollector>> collectors;
  for (int i = 0; i < kInitial + kAdded; i++) collectors.push_back(std::make_shared<SlowCollector>(i));
  for (int i = 0; i < kInitial; i++) ASSERT_FALSE(r.Register(collectors[i]));

  boost::asio::io_context ioc;
  std::atomic<int> done{0};
  // Sized up front so that handlers on different threads each write their own element and the
  // vector never reallocates.
  std::vector<Gathered> results(kGathers);
  for (int i = 0; i < kGathers; i++) {
    boost::asio::co_spawn(ioc, r.Gather(), [&, i](std::exception_ptr e, Gathered g) {
      EXPECT_FALSE(e);
      results[i] = std::move(g);
      done++;
    });
  }
  std::vector<std::thread> threads;
  // The gathers are spawned before the threads start, because run() returns as soon as the loop
  // has no work left.
  for (int t = 0; t < 4; t++) threads.emplace_back([&] { ioc.run(); });
  // Registrations and synchronous gathers from other threads meanwhile.
  std::thread registrar([&] {
    for (int i = kInitial; i < kInitial + kAdded; i++) {
      EXPECT_FALSE(r.Register(collectors[i]));
      std::this_thread::yield();
    }
  });
  std::thread side_gatherer([&] {
    for (int i = 0; i < 10; i++) ExpectConsistent(GatherSync(r), kInitial, kInitial + kAdded);
  });
  registrar.join();
  side_gatherer.join();
  // Joining makes the handlers' plain writes to results visible here.
  for (auto& t : threads) t.join();

  ASSERT_EQ(done.load(), kGathers);
  for (const auto& g : results) ExpectConsistent(g, kInitial, kInitial + kAdded);
  // With registration over, both bounds are 25, so nothing may be missing.
  ExpectConsistent(GatherSync(r), kInitial + kAdded, kInitial + kAdded);
}

}  // namespace
}  // namespace prom
