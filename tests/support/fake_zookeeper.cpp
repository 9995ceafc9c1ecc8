#include "tests/support/fake_zookeeper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef QS_FIXTURES_DIR
#error "QS_FIXTURES_DIR must name the folder of ZooKeeper replies"
#endif

namespace testsupport {

FakeZookeeper::FakeZookeeper() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 128);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeZookeeper::~FakeZookeeper() {
  stopping_ = true;
  ReleaseAll();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void FakeZookeeper::Answer(const std::string& command, ZkAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[command] = std::move(answer);
}

std::vector<std::string> FakeZookeeper::Received() {
  std::lock_guard lock(mu_);
  return received_;
}

int FakeZookeeper::Accepted() {
  std::lock_guard lock(mu_);
  return static_cast<int>(received_.size());
}

int FakeZookeeper::Open() {
  std::lock_guard lock(mu_);
  return open_;
}

void FakeZookeeper::ReleaseAll() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

void FakeZookeeper::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    size_t index = received_.size();
    received_.emplace_back();
    open_++;
    workers_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

void FakeZookeeper::Serve(int fd, size_t index) {
  // Read what the client sends until it pauses (it sends one word, then waits).
  std::string got;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, got.size() >= 4 ? 50 : 2000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // An HTTP request (the AdminServer's way) is known by its path.
  if (got.starts_with("GET ")) got = got.substr(4, got.find(' ', 4) - 4);
  ZkAnswer answer;
  {
    std::lock_guard lock(mu_);
    received_[index] = got;
    if (auto it = answers_.find(got); it != answers_.end()) answer = it->second;
  }
  auto send_all = [&](std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  // Until released, or until the client closes its side (what it sends
  // meanwhile is dropped).
  auto hold = [&] {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return released_ || stopping_.load(); })) return;
      }
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0) {
        char drop[4096];
        if (::recv(fd, drop, sizeof drop, MSG_DONTWAIT) <= 0) return;
      }
    }
  };
  switch (answer.kind) {
    case ZkAnswer::Kind::kReply:
      send_all(answer.text);
      break;
    case ZkAnswer::Kind::kReplyOpen:
      send_all(answer.text);
      hold();
      break;
    case ZkAnswer::Kind::kReset: {
      send_all(answer.text);
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    case ZkAnswer::Kind::kHang:
      hold();
      break;
    case ZkAnswer::Kind::kDrip:
      for (char c : answer.text) {
        if (stopping_ || !send_all(std::string_view(&c, 1))) break;
        std::this_thread::sleep_for(answer.drip_interval);
      }
      break;
    case ZkAnswer::Kind::kFlood: {
      std::string block;  // whole copies of the text, so that it can be sent round and round
      while (!answer.text.empty() && block.size() < 65536) block += answer.text;
      for (size_t at = 0; !block.empty() && !stopping_;) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        at = (at + static_cast<size_t>(n)) % block.size();
      }
      break;
    }
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  open_--;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

SilentPort::SilentPort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // takes the queue's one place
}

SilentPort::~SilentPort() {
  ::close(filler_);
  ::close(listener_);
}

ZkAnswer ZkAnswer::Http(int status, const std::string& body) {
  return Reply("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
}

std::string Garbage(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed ? seed : 1;
  for (char& c : out) {
    x ^= x << 13;  // xorshift32
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string ZookeeperFixture(const std::string& name, const std::string& word) {
  std::ifstream f(std::string(QS_FIXTURES_DIR) + "/zookeeper-3.8/" + name + "." + word, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace testsupport
