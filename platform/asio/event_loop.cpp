#include "platform/asio/event_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace asiox {

EventLoop::EventLoop(unsigned threads)
    : thread_count_(threads ? threads : std::max(2u, std::thread::hardware_concurrency())),
      ioc_(static_cast<int>(thread_count_)) {}

EventLoop::~EventLoop() { Stop(); }

void EventLoop::Start() {
  if (!threads_.empty()) return;
  work_.emplace(ioc_.get_executor());
  for (unsigned i = 0; i < thread_count_; i++) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "unhandled failure in event loop: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "unhandled failure in event loop\n");
        }
      }
    });
  }
}

void EventLoop::Stop() {
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace asiox
