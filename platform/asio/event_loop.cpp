#include "platform/asio/event_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace asiox {

EventLoop::EventLoop(unsigned loops) {
  const unsigned count = loops ? loops : std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; i++) contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
}

EventLoop::~EventLoop() {
  Stop();
  // A pending handler of a later loop may still hold an object of the
  // first's (a timer of the listener's loop, say): the first goes last.
  while (!contexts_.empty()) contexts_.pop_back();
}

std::vector<boost::asio::io_context*> EventLoop::contexts() const {
  std::vector<boost::asio::io_context*> out;
  for (const auto& c : contexts_) out.push_back(c.get());
  return out;
}

void EventLoop::Start() {
  if (!threads_.empty()) return;
  for (auto& c : contexts_) {
    work_.push_back(boost::asio::make_work_guard(*c));
    threads_.emplace_back([ioc = c.get()] {
      for (;;) {
        try {
          ioc->run();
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
  work_.clear();
  for (auto& c : contexts_) c->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace asiox
