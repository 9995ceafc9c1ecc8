// EventLoop: the event loops of the process, one io_context per loop and one
// thread per io_context, so that what runs on a loop never hands off to
// another thread. context() is the first loop's, for the listeners, signals
// and timers of the whole process; contexts() lists every loop's, the first
// one first, for the connections to be spread over. Start() may be called
// once; Stop() stops every loop and joins its thread (idempotent, and run by
// the destructor), which then destroys the loops, the first one last.
// Handlers that throw are reported on standard error and the thread goes on
// running its loop.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace asiox {

// The cores this process may run on: its affinity mask (what taskset or a
// cgroup's cpuset leaves it), not every core of the machine.
unsigned UsableCores();

class EventLoop {
 public:
  // The most loops made when none are asked for, however many cores there
  // are.
  static constexpr unsigned kMostLoops = 2;

  // `loops` 0 means one for every two cores the process may run on, at
  // least one and at most kMostLoops.
  explicit EventLoop(unsigned loops = 0);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& context() { return *contexts_.front(); }
  std::vector<boost::asio::io_context*> contexts() const;
  unsigned thread_count() const { return static_cast<unsigned>(contexts_.size()); }
  void Start();
  void Stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
};

}  // namespace asiox
