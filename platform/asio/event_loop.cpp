#include "platform/asio/event_loop.h"

#include <sched.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace asiox {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

EventLoop::EventLoop(unsigned loops) {
  // One loop for every two cores, at least one and at most two: the
  // service runs beside ZooKeeper, whose answers a scrape waits for, and
  // scrapes spread over more loops cost more CPU each (fewer of them share a
  // wake-up) without being served sooner. Measured under 64 connections: on
  // two cores one loop costs about 140 us of CPU a scrape, two about 150 us,
  // at the same rate; on fifteen cores two loops cost 140 us, four 165 us and
  // seven 184 us, and two serve /healthz at 267 k requests a second against
  // 200 k with seven.
  const unsigned count = loops ? loops : std::clamp(UsableCores() / 2, 1u, kMostLoops);
  for (unsigned i = 0; i < count; i++) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // A loop's reactor (its epoll, wake-up and timer descriptors) is made
    // with the first socket on it: made now, every loop holds what it
    // needs from the start, and the first connection a loop takes costs
    // the same as the next.
    boost::asio::ip::tcp::socket made_with_reactor(*contexts_.back());
  }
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
