// Expirable: what a DeadlineKeeper ends when its deadline passes. Expire()
// is called at most once, on a thread of the event loop, possibly while the
// owner works on another thread: it must be thread-safe against the owner.
#pragma once

namespace asiox {

class Expirable {
 public:
  virtual ~Expirable() = default;
  virtual void Expire() = 0;
};

}  // namespace asiox
