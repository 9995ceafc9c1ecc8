// OneShotSignal: a stop signal that is raised once and stays raised. Raising
// wakes every waiter. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

namespace server {

class OneShotSignal {
 public:
  void Raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    raises_++;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  bool Raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }
  // How often Raise was called; the Server's once-guard keeps it at most 1.
  int Raises() {
    std::lock_guard lock(mu_);
    return raises_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
  int raises_ = 0;
};

}  // namespace server
