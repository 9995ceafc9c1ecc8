#include "platform/asio/deadline_keeper.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/asio/traffic_stop.h"

namespace asiox {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineKeeper::Clock;

// One end of a socket pair whose traffic a deadline may end; the other end
// stays open, so the watched end reads "nothing yet" until it is shut down.
struct Watched {
  Watched() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    stop->Attach(fds[0]);
  }
  ~Watched() {
    stop->Detach();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  bool Ended() const {
    char byte;
    return ::recv(fds[0], &byte, 1, MSG_DONTWAIT) == 0;  // the end of the stream: shut down
  }
  int fds[2] = {-1, -1};
  std::shared_ptr<TrafficStop> stop = std::make_shared<TrafficStop>();
};

// Runs the context on two threads for `d`, as the service's event loop does.
void RunFor(boost::asio::io_context& ioc, std::chrono::milliseconds d) {
  ioc.restart();
  std::thread other([&] { ioc.run_for(d); });
  ioc.run_for(d);
  other.join();
}

TEST(DeadlineKeeperTest, EndsTheTrafficOfWhatPassesAndOnlyThat) {
  boost::asio::io_context ioc(2);
  auto ex = boost::asio::any_io_executor(ioc.get_executor());
  DeadlineKeeper& keeper = DeadlineKeeper::Of(ex);
  EXPECT_EQ(&keeper, &DeadlineKeeper::Of(ex));

  const auto start = Clock::now();
  // Added out of order: the later first, so the earlier ones must set the
  // timer again; some are removed before they pass.
  struct Entry {
    std::chrono::milliseconds after;
    bool removed;
  } entries[] = {{400ms, false}, {100ms, false}, {250ms, true}, {50ms, true}, {100ms, true}, {2000ms, false}};
  std::vector<Watched> watched(std::size(entries));
  for (size_t i = 0; i < std::size(entries); i++) keeper.Add(ex, start + entries[i].after, watched[i].stop);
  for (size_t i = 0; i < std::size(entries); i++) {
    if (entries[i].removed) keeper.Remove(start + entries[i].after, watched[i].stop);
  }
  EXPECT_EQ(keeper.size(), 3u);

  // Checked twice: after 300 ms (the entry 100 ms out is ended only if the
  // timer was set again for it) and after 700 ms. An entry is expected ended
  // when its time was well before the loop stopped and not ended when its
  // time came after; one close to the stop is not judged.
  for (auto run : {300ms, 400ms}) {
    RunFor(ioc, run);
    const auto stopped = Clock::now();
    for (size_t i = 0; i < std::size(entries); i++) {
      const auto at = start + entries[i].after;
      if (entries[i].removed || at > stopped) {
        EXPECT_FALSE(watched[i].Ended()) << "entry " << i;
      } else if (at < stopped - 150ms) {
        EXPECT_TRUE(watched[i].Ended()) << "entry " << i;
      }
    }
  }
  // Removing what already passed, or what was never added, changes nothing.
  keeper.Remove(start + 100ms, watched[1].stop);
  keeper.Remove(start + 300ms, watched[0].stop);
  EXPECT_EQ(keeper.size(), 1u);
}

TEST(DeadlineKeeperTest, ADeadlineAlreadyPastEndsTheTrafficAtOnce) {
  boost::asio::io_context ioc(2);
  auto ex = boost::asio::any_io_executor(ioc.get_executor());
  Watched w;
  DeadlineKeeper::Of(ex).Add(ex, Clock::now() - 1s, w.stop);
  RunFor(ioc, 100ms);
  EXPECT_TRUE(w.Ended());
  EXPECT_EQ(DeadlineKeeper::Of(ex).size(), 0u);
}

// Adds and removes from both loop threads while deadlines pass (for
// ThreadSanitizer): every entry either passes and is ended, or is removed
// in time and left alone.
TEST(DeadlineKeeperTest, AddsAndRemovesFromManyThreadsWhileDeadlinesPass) {
  boost::asio::io_context ioc(2);
  auto ex = boost::asio::any_io_executor(ioc.get_executor());
  DeadlineKeeper& keeper = DeadlineKeeper::Of(ex);
  constexpr int kEntries = 200;
  std::vector<Watched> watched(kEntries);
  const auto start = Clock::now();
  for (int i = 0; i < kEntries; i++) {
    boost::asio::post(ioc, [&, i] {
      const auto at = start + std::chrono::milliseconds(i % 7 * 20);
      keeper.Add(ex, at, watched[i].stop);
      if (i % 2 == 1) keeper.Remove(at, watched[i].stop);
    });
  }
  RunFor(ioc, 400ms);
  for (int i = 0; i < kEntries; i++) EXPECT_EQ(watched[i].Ended(), i % 2 == 0) << "entry " << i;
  EXPECT_EQ(keeper.size(), 0u);
}

// The context goes away with an entry and the timer pending: the wait is
// dropped and nothing is touched afterwards.
TEST(DeadlineKeeperTest, AContextGoesAwayWithDeadlinesPending) {
  Watched w;
  {
    boost::asio::io_context ioc(2);
    auto ex = boost::asio::any_io_executor(ioc.get_executor());
    DeadlineKeeper::Of(ex).Add(ex, Clock::now() + 50ms, w.stop);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(w.Ended());
}

}  // namespace
}  // namespace asiox
