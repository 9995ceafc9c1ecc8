// A fake ZooKeeper on 127.0.0.1 for many connections at once: it answers
// "mntr" with a fixed reply only after a delay, "srst" at once with
// "Server stats reset.", anything else with nothing, and closes each
// connection after its answer, as ZooKeeper does. One thread and epoll serve
// every connection, however many are open. Counts are safe to read from
// other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class DelayedZookeeper {
 public:
  // Listens on a free loopback port and starts serving.
  DelayedZookeeper(std::string mntr_reply, std::chrono::milliseconds delay);
  // Stops serving and closes every connection.
  ~DelayedZookeeper();
  DelayedZookeeper(const DelayedZookeeper&) = delete;
  DelayedZookeeper& operator=(const DelayedZookeeper&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }
  int mntr_answered() const { return mntr_answered_; }
  int srst_answered() const { return srst_answered_; }
  int open() const { return open_; }
  int most_open() const { return most_open_; }

 private:
  void Serve();

  const std::string mntr_reply_;
  const std::chrono::milliseconds delay_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0}, mntr_answered_{0}, srst_answered_{0}, open_{0}, most_open_{0};
  std::thread thread_;
};

}  // namespace bench
