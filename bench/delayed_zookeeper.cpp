/*
 * Runs a small TCP server on one thread around a level-triggered epoll loop. A connection is
 * accepted, its first four bytes are read as the command, and the answer goes out at once or, for
 * mntr, after waiting in a queue whose front sets the epoll timeout. Connections, queue and tags
 * belong to the serving thread alone; other threads see just the atomic counters. The destructor
 * wakes the loop through an eventfd and joins it.
 */
#include "bench/delayed_zookeeper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "bench/bench_report.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// The epoll data carries a tag, not a descriptor. Connection tags count up from 2 and are not
// reused, so a queued answer or late event for a closed connection finds nothing, whereas its
// descriptor number may already belong to a newer one.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;

struct Connection {
  int fd = -1;
  std::string in;   // the command read so far
  std::string out;  // what is left to send
  bool answering = false;
};

}  // namespace

DelayedZookeeper::DelayedZookeeper(std::string mntr_reply, std::chrono::milliseconds delay)
    : mntr_reply_(std::move(mntr_reply)), delay_(delay) {
  auto fail = [](const char* what) { throw Failure(std::string("fake ZooKeeper: ") + what + ": " + std::strerror(errno)); };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (::listen(listen_fd_, 4096) != 0) fail("listen");  // a burst of connects waits in the backlog
  // The bind left the port at 0, so the kernel picked a free one; this reads it back.
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
  port_ = ntohs(addr.sin_port);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) fail("epoll");
  epoll_event ev{EPOLLIN, {.u64 = kListenTag}};
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  thread_ = std::thread([this] { Serve(); });
}

DelayedZookeeper::~DelayedZookeeper() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The join comes before the closes because the loop uses these descriptors until it returns.
  thread_.join();
  ::close(wake_fd_);
  ::close(epoll_fd_);
  ::close(listen_fd_);
}

void DelayedZookeeper::Serve() {
  std::unordered_map<uint64_t, Connection> connections;  // by tag
  // The equal delay keeps the queue sorted by due time, so looking at the front is enough.
  std::deque<std::pair<Clock::time_point, uint64_t>> due;  // mntr answers, in order (one delay for all)
  uint64_t next_tag = 2;

  auto close_connection = [&](uint64_t tag) {
    auto it = connections.find(tag);
    if (it == connections.end()) return;
    ::close(it->second.fd);  // also leaves the epoll set
    connections.erase(it);
    open_--;
  };
  // Sends what is left; closes the connection once all is sent.
  auto flush = [&](uint64_t tag) {
    Connection& c = connections.at(tag);
    while (!c.out.empty()) {
      ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The socket buffer is full: wait for room instead of input. The rest stays in `out`, and
        // the `answering` branch of the loop calls flush again.
        epoll_event ev{EPOLLOUT, {.u64 = tag}};
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
        return;
      }
      if (n <= 0) break;
      c.out.erase(0, static_cast<size_t>(n));
    }
    // This erases the connection, so references to it are dangling once flush or answer returns.
    // An empty answer comes straight here.
    close_connection(tag);
  };
  auto answer = [&](uint64_t tag, const std::string& text) {
    Connection& c = connections.at(tag);
    c.answering = true;
    c.out = text;
    flush(tag);
  };

  epoll_event events[256];
  for (;;) {
    int timeout = -1;
    if (!due.empty()) {
      // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the answer is
      // due.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(due.front().first - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = ::epoll_wait(epoll_fd_, events, 256, timeout);
    if (n < 0 && errno != EINTR) return;
    // After EINTR n is -1, so this loop is skipped and just the due answers are looked at.
    for (int i = 0; i < n; i++) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        for (auto& [t, c] : connections) ::close(c.fd);
        open_ -= static_cast<int>(connections.size());
        return;
      }
      if (tag == kListenTag) {
        for (;;) {
          int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;
          uint64_t t = next_tag++;
          connections[t].fd = fd;
          epoll_event ev{EPOLLIN, {.u64 = t}};
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
          accepted_++;
          int now_open = ++open_;
          // No other thread writes most_open_, so a separate compare and store cannot lose a
          // higher value.
          if (now_open > most_open_) most_open_ = now_open;
        }
        continue;
      }
      auto it = connections.find(tag);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      // While an mntr answer waits, the event mask is 0, but epoll still reports errors and
      // hang-ups. flush then finds `out` empty and closes the connection.
      if (c.answering) {
        flush(tag);
        continue;
      }
      char buf[64];
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        close_connection(tag);  // the client left before its answer
        continue;
      }
      c.in.append(buf, static_cast<size_t>(got));
      // A command may arrive in pieces, so fewer than four bytes are kept until more come.
      if (c.in.size() < 4) continue;
      const std::string word = c.in.substr(0, 4);
      if (word == "mntr") {
        c.answering = true;  // ignore further input; the answer comes later
        epoll_event ev{0, {.u64 = tag}};
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
        due.emplace_back(Clock::now() + delay_, tag);
      } else if (word == "srst") {
        srst_answered_++;
        answer(tag, "Server stats reset.\n");
      } else {
        answer(tag, "");
      }
    }
    const auto now = Clock::now();
    while (!due.empty() && due.front().first <= now) {
      const uint64_t tag = due.front().second;
      due.pop_front();
      // The client may have gone during the delay; its entry is then dropped and not counted.
      if (connections.count(tag)) {
        mntr_answered_++;
        answer(tag, mntr_reply_);
      }
    }
  }
}

}  // namespace bench
