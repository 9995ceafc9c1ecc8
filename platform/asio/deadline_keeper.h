// DeadlineKeeper: the deadlines of many waits of one io_context, kept by one
// timer. A wait adds its deadline with what ends it (an Expirable: the
// TrafficStop of a socket, or a lookup's waiter); when the deadline passes,
// the keeper expires it (so a pending wait completes at once) and forgets
// the entry. Removing an
// entry touches no timer, so a connection that finishes in time costs no
// timer call and no wake-up of another loop thread. The timer is set for the
// earliest entry; with nothing left it fires once more and stays idle. So
// the timer may be pending up to the last deadline added: a context run
// until it has no work returns only then. Thread-safe; get it with
// DeadlineKeeper::Of(executor).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/asio/expirable.h"

namespace asiox {

class DeadlineKeeper : public boost::asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using key_type = DeadlineKeeper;
  static boost::asio::execution_context::id id;

  // The keeper of the execution context that `ex` belongs to.
  static DeadlineKeeper& Of(const boost::asio::any_io_executor& ex);

  explicit DeadlineKeeper(boost::asio::execution_context& context);

  // Expires `stop` at `at`, unless Remove comes first. `ex` serves the timer
  // the first time one is needed.
  void Add(const boost::asio::any_io_executor& ex, Clock::time_point at, const std::shared_ptr<Expirable>& stop);
  // Forgets the entry that Add made with the same `at` and `stop`, if the
  // deadline has not expired it yet.
  void Remove(Clock::time_point at, const std::shared_ptr<Expirable>& stop);

  // The entries not yet passed or removed (for tests).
  size_t size() const;

 private:
  void shutdown() override;
  // REQUIRES: mu_ held.
  void ArmFor(Clock::time_point at);
  void OnTimer(uint64_t generation);

  using Entries = std::multimap<Clock::time_point, std::shared_ptr<Expirable>>;
  // The most entries' room kept for reuse: a loop's usual number of waits
  // at once, so that a wait added after one removed takes no new room.
  static constexpr size_t kSpareEntries = 64;

  mutable std::mutex mu_;
  Entries entries_;                          // guarded by mu_
  std::vector<Entries::node_type> spare_;    // removed entries, empty; guarded by mu_
  std::optional<boost::asio::steady_timer> timer_;                         // guarded by mu_
  std::optional<Clock::time_point> armed_at_;  // the pending wait's time; guarded by mu_
  uint64_t generation_ = 0;                    // of the pending wait; guarded by mu_
};

}  // namespace asiox
