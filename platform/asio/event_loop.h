// EventLoop: the one io_context of the process and the few threads that run
// it. Start() may be called once; Stop() stops the context and joins the
// threads (idempotent, and run by the destructor). Handlers that throw are
// reported on standard error and the thread goes on running the context.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace asiox {

class EventLoop {
 public:
  // `threads` 0 means the number of cores, at least 2.
  explicit EventLoop(unsigned threads = 0);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  unsigned thread_count() const { return thread_count_; }
  void Start();
  void Stop();

 private:
  unsigned thread_count_;
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace asiox
