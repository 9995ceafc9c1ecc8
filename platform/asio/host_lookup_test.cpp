#include "platform/asio/host_lookup.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace asiox {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

std::vector<std::string> Texts(const tcp::resolver::results_type& endpoints) {
  std::vector<std::string> out;
  for (const auto& entry : endpoints) {
    out.push_back(entry.endpoint().address().to_string() + " " + std::to_string(entry.endpoint().port()));
  }
  return out;
}

// An answer naming the port of `service`, so that each waiter can tell its own.
HostAddresses Answer(const std::string& service) {
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(service)));
  return {{}, tcp::resolver::results_type::create(endpoint, "h", service)};
}

// Runs `n` lookups of the services "1".."n" on a context run by one thread
// and gives what each one got.
std::vector<HostAddresses> LookUpMany(int n, const HostResolver& resolve,
                                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
  boost::asio::io_context ioc;
  std::vector<HostAddresses> got(n);
  for (int i = 0; i < n; i++) {
    boost::asio::co_spawn(
        ioc,
        [&, i]() -> boost::asio::awaitable<void> {
          got[i] = co_await LookUpHost("h", std::to_string(i + 1), deadline, resolve);
        },
        boost::asio::detached);
  }
  ioc.run();
  return got;
}

// A gate that holds each caller until `n` callers are inside at once; one
// that waits in vain for 20 s goes through with an error.
struct Gate {
  explicit Gate(int n) : n(n) {}
  bool PassTogether() {
    std::unique_lock lock(mu);
    inside++;
    peak = std::max(peak, inside);
    cv.notify_all();
    const bool together = cv.wait_for(lock, 20s, [&] { return peak >= n || released; });
    inside--;
    return together;
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  const int n;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  int peak = 0;
  bool released = false;
};

TEST(HostLookupTest, FindsWhatTheSystemResolverFinds) {
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    boost::asio::io_context ioc;
    tcp::resolver resolver(ioc);
    boost::system::error_code want_error;
    const auto want = resolver.resolve(host, "2181", want_error);
    const std::vector<HostAddresses> got = LookUpMany(1, [&](const std::string&, const std::string&) {
      return ResolveWithSystem(host, "2181");
    });
    EXPECT_EQ(got[0].error, want_error) << host;
    EXPECT_EQ(Texts(got[0].endpoints), Texts(want)) << host;
  }
  const std::vector<HostAddresses> refused = LookUpMany(1, [](const std::string&, const std::string&) {
    return HostAddresses{boost::asio::error::host_not_found, {}};
  });
  EXPECT_EQ(refused[0].error, boost::asio::error::host_not_found);
  EXPECT_TRUE(refused[0].endpoints.empty());
}

TEST(HostLookupTest, LookupsRunSideBySide) {
  // Each lookup can only end once four are running at the same time.
  Gate gate(4);
  const std::vector<HostAddresses> got = LookUpMany(4, [&](const std::string&, const std::string& service) {
    return gate.PassTogether() ? Answer(service) : HostAddresses{boost::asio::error::timed_out, {}};
  });
  for (int i = 0; i < 4; i++) {
    EXPECT_FALSE(got[i].error) << i << ": " << got[i].error.message();
    EXPECT_EQ(Texts(got[i].endpoints), std::vector<std::string>{"127.0.0.1 " + std::to_string(i + 1)});
  }
}

TEST(HostLookupTest, RunsNoMoreThanItsThreadsAtOnceAndAnswersEveryWaiter) {
  constexpr int kLookups = 3 * HostLookups::kMaxThreads;
  Gate gate(HostLookups::kMaxThreads);
  std::atomic<int> calls{0};
  std::thread releaser([&] {
    // Once the threads are all busy, a little longer, then let everyone through.
    std::unique_lock lock(gate.mu);
    gate.cv.wait_for(lock, 20s, [&] { return gate.peak >= HostLookups::kMaxThreads; });
    lock.unlock();
    std::this_thread::sleep_for(50ms);
    gate.Release();
  });
  const std::vector<HostAddresses> got = LookUpMany(kLookups, [&](const std::string&, const std::string& service) {
    calls++;
    gate.PassTogether();
    return Answer(service);
  });
  releaser.join();
  EXPECT_EQ(calls, kLookups);
  EXPECT_EQ(gate.peak, HostLookups::kMaxThreads);
  for (int i = 0; i < kLookups; i++) {
    EXPECT_EQ(Texts(got[i].endpoints), std::vector<std::string>{"127.0.0.1 " + std::to_string(i + 1)}) << i;
  }
}

// Lookups that never end (a resolver that gets no answer) hold their threads,
// never their waiters: every waiter gets `timed_out` at its deadline, and the
// lookups still queued then are dropped without running.
TEST(HostLookupTest, WaitersGiveUpAtTheirDeadlineAndTheirQueuedLookupsNeverRun) {
  constexpr int kLookups = 3 * HostLookups::kMaxThreads;
  Gate gate(kLookups + 1);  // never reached: held until released
  std::atomic<int> calls{0};
  const auto start = std::chrono::steady_clock::now();
  const std::vector<HostAddresses> got = LookUpMany(
      kLookups,
      [&](const std::string&, const std::string& service) {
        calls++;
        gate.PassTogether();
        return Answer(service);
      },
      start + 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < kLookups; i++) {
    EXPECT_EQ(got[i].error, boost::asio::error::timed_out) << i;
    EXPECT_TRUE(got[i].endpoints.empty()) << i;
  }
  EXPECT_LT(waited, 10s);  // not the gate's 20 s
  gate.Release();
  // The gate and the count live on this frame: every thread leaves the gate
  // before the test ends. Then the threads take what is queued, and drop it.
  for (bool left = false; !left; std::this_thread::sleep_for(1ms)) {
    std::lock_guard lock(gate.mu);
    left = gate.inside == 0;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, HostLookups::kMaxThreads);
}

TEST(HostLookupTest, ALookupThatOutlivesItsContextIsDropped) {
  Gate gate(2);  // never two: held until released
  std::atomic<bool> resumed{false};
  std::atomic<bool> returned{false};
  {
    boost::asio::io_context ioc;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
          co_await LookUpHost("h", "1", std::chrono::steady_clock::time_point::max(),
                              [&](const std::string&, const std::string& service) {
            gate.PassTogether();
            returned = true;
            return Answer(service);
          });
          resumed = true;
        },
        boost::asio::detached);
    std::thread runner([&] { ioc.run(); });
    {
      std::unique_lock lock(gate.mu);
      ASSERT_TRUE(gate.cv.wait_for(lock, 20s, [&] { return gate.inside == 1; }));
    }
    ioc.stop();
    runner.join();
  }  // the context goes while the lookup still runs
  gate.Release();
  while (!returned) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // time for the thread to finish what follows; the sanitizers watch it
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace asiox
