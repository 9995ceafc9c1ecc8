#include "platform/asio/deadline_keeper.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <vector>

namespace asiox {

boost::asio::execution_context::id DeadlineKeeper::id;

DeadlineKeeper& DeadlineKeeper::Of(const boost::asio::any_io_executor& ex) {
  return boost::asio::use_service<DeadlineKeeper>(boost::asio::query(ex, boost::asio::execution::context));
}

DeadlineKeeper::DeadlineKeeper(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

void DeadlineKeeper::Add(const boost::asio::any_io_executor& ex, Clock::time_point at,
                         const std::shared_ptr<Expirable>& stop) {
  std::lock_guard lock(mu_);
  if (spare_.empty()) {
    entries_.emplace(at, stop);
  } else {
    Entries::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = at;
    node.mapped() = stop;
    entries_.insert(std::move(node));
  }
  if (!timer_) timer_.emplace(ex);
  if (!armed_at_ || at < *armed_at_) ArmFor(at);
}

void DeadlineKeeper::Remove(Clock::time_point at, const std::shared_ptr<Expirable>& stop) {
  std::lock_guard lock(mu_);
  auto [first, last] = entries_.equal_range(at);
  for (auto it = first; it != last; ++it) {
    if (it->second == stop) {
      // The entry's room is kept for the next Add. (The caller still holds
      // `stop`: letting go of the entry's share destroys nothing.)
      Entries::node_type node = entries_.extract(it);
      node.mapped().reset();
      if (spare_.size() < kSpareEntries) {
        if (spare_.capacity() == 0) spare_.reserve(kSpareEntries);
        spare_.push_back(std::move(node));
      }
      return;
    }
  }
}

size_t DeadlineKeeper::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// A wait that a later ArmFor replaced may still run (its completion can be
// under way when the timer is set again): only the wait of the current
// generation acts.
void DeadlineKeeper::ArmFor(Clock::time_point at) {
  const uint64_t generation = ++generation_;
  armed_at_ = at;
  timer_->expires_at(at);
  timer_->async_wait([this, generation](const boost::system::error_code& ec) {
    if (!ec) OnTimer(generation);
  });
}

void DeadlineKeeper::OnTimer(uint64_t generation) {
  std::vector<std::shared_ptr<Expirable>> passed;
  {
    std::lock_guard lock(mu_);
    if (generation != generation_ || !timer_) return;
    armed_at_.reset();
    const auto now = Clock::now();
    auto it = entries_.begin();
    for (; it != entries_.end() && it->first <= now; ++it) passed.push_back(std::move(it->second));
    entries_.erase(entries_.begin(), it);
    if (!entries_.empty()) ArmFor(entries_.begin()->first);
  }
  for (const auto& stop : passed) stop->Expire();
}

// The context is going away with its threads stopped: the pending wait is
// dropped with the timer and never runs. The entries go outside the lock:
// dropping one may destroy a waiting coroutine, whose connection then
// removes its own entry.
void DeadlineKeeper::shutdown() {
  Entries dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(entries_);
    spare_.clear();
    timer_.reset();
    armed_at_.reset();
  }
}

}  // namespace asiox
