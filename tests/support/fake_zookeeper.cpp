/*
 * Runs a scripted server on loopback: one thread accepts, and each connection gets a worker that
 * makes the TLS handshake if TLS is set, reads the request, records it, looks up the answer and
 * plays it out. Link spares the worker from knowing whether bytes go plain or encrypted. Scripts,
 * records and the count of open connections are shared under mu_; stopping_ is atomic, so loops
 * check it without the lock. A script must be set before the client's request has been read, since
 * the worker copies it once.
 */
#include "tests/support/fake_zookeeper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QS_FIXTURES_DIR
#error "QS_FIXTURES_DIR must name the folder of ZooKeeper replies"
#endif

namespace testsupport {

struct FakeZookeeper::TlsServer {
  explicit TlsServer(const FakeTls& files) : ctx(::SSL_CTX_new(::TLS_server_method())) {
    if (!ctx || ::SSL_CTX_use_certificate_chain_file(ctx, files.cert_file.c_str()) != 1 ||
        ::SSL_CTX_use_PrivateKey_file(ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("fake ZooKeeper: cannot load " + files.cert_file + " and " + files.key_file);
    }
    // With a CA set, a client that presents no certificate, or one the CA does not vouch for,
    // fails the handshake.
    if (!files.client_ca_file.empty()) {
      if (::SSL_CTX_load_verify_locations(ctx, files.client_ca_file.c_str(), nullptr) != 1) {
        throw std::runtime_error("fake ZooKeeper: cannot load " + files.client_ca_file);
      }
      ::SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ::SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!files.tls13) ::SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  }
  ~TlsServer() { ::SSL_CTX_free(ctx); }
  SSL_CTX* ctx;
};

namespace {

// One connection's bytes, plain or through TLS. The descriptor blocks, with
// timeouts on its sends and receives so that no call waits for ever.
class Link {
 public:
  Link(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Bytes read; 0 at the end of the stream; -1 on an error; -2 when nothing
  // came within `timeout_ms`.
  ssize_t Read(char* buf, size_t n, int timeout_ms) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could report
    // silence while they wait; they are read without polling.
    if (!ssl_ || ::SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready == 0) return -2;
      if (ready < 0) return -1;
    }
    if (!ssl_) return ::recv(fd_, buf, n, 0);
    const int got = ::SSL_read(ssl_, buf, static_cast<int>(n));
    if (got > 0) return got;
    // Only the peer's TLS close message counts as the end of the stream; a connection cut without
    // it gives -1.
    return ::SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  // Sends what it can of `s` (waiting at most about 50 ms): the bytes sent,
  // 0 when none could be sent yet, -1 when the peer is gone.
  ssize_t SendSome(std::string_view s) {
    if (!ssl_) {
      // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an error. The wait is bounded
      // by the send time-out that Serve sets on the descriptor.
      const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n >= 0) return n;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    const int n = ::SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
    if (n > 0) return n;
    const int err = ::SSL_get_error(ssl_, n);
    ::ERR_clear_error();
    // Not a failure: the caller offers the same bytes again, as OpenSSL requires after an
    // unfinished write.
    return err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ ? 0 : -1;
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

FakeZookeeper::FakeZookeeper(std::optional<FakeTls> tls) {
  if (tls) tls_ = std::make_unique<TlsServer>(*tls);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one and getsockname below tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 128);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket and hands out workers that use tls_.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeZookeeper::~FakeZookeeper() {
  stopping_ = true;
  ReleaseAll();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  // The acceptor has ended, so no worker can be added any more. The threads are joined outside the
  // lock, since each takes mu_ before it ends.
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
  // Each accepted connection gets its entry before anything is read from it, so the size counts
  // silent clients too.
  return static_cast<int>(received_.size());
}

int FakeZookeeper::Open() {
  std::lock_guard lock(mu_);
  return open_;
}

void FakeZookeeper::ReleaseAll() {
  std::lock_guard lock(mu_);
  // Nothing sets this back to false: connections that come later are not held either.
  released_ = true;
  cv_.notify_all();
}

void FakeZookeeper::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waking every 50 ms lets the loop see stopping_ even when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The lock covers both the new entry and the start of its worker, so `index` follows the order
    // of acceptance and the count of open connections is raised before the worker can lower it.
    std::lock_guard lock(mu_);
    size_t index = received_.size();
    received_.emplace_back();
    open_++;
    workers_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

void FakeZookeeper::Serve(int fd, size_t index) {
  // TLS writes go through write(2), which raises SIGPIPE on a connection the
  // client has closed; blocked on this thread, it is dropped with the thread
  // and the write fails with EPIPE.
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // 50,000 microseconds, the 50 ms after which a blocked send gives up and SendSome returns 0.
  timeval limit{0, 50'000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Keeps a client that never finishes its handshake from holding the worker, and so the
  // destructor, for more than 10 s per read.
  timeval handshake_limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &handshake_limit, sizeof handshake_limit);
  SSL* ssl = nullptr;
  bool handshake_failed = false;
  if (tls_) {
    ssl = ::SSL_new(tls_->ctx);
    ::SSL_set_fd(ssl, fd);
    handshake_failed = ::SSL_accept(ssl) != 1;
    ::ERR_clear_error();
  }
  Link link(fd, ssl);
  // Read what the client sends until it pauses (it sends one word, then waits).
  std::string got;
  char buf[256];
  while (!handshake_failed) {
    // Waits up to 2 s for more until four bytes are there, then only 50 ms. After "ruok" the next
    // read gives -2 once 50 ms pass, and the loop ends; after "ru" it would still wait 2 s.
    const ssize_t n = link.Read(buf, sizeof buf, got.size() >= 4 ? 50 : 2000);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // An HTTP request (the AdminServer's way) is known by its path.
  if (got.starts_with("GET ")) got = got.substr(4, got.find(' ', 4) - 4);
  ZkAnswer answer;
  {
    std::lock_guard lock(mu_);
    // Recorded before the first byte of the answer goes out, so a test that has its reply finds
    // the request in Received().
    received_[index] = got;
    if (auto it = answers_.find(got); it != answers_.end()) {
      answer = it->second;
    } else if (auto any = answers_.find("*"); any != answers_.end()) {
      answer = any->second;
    }
  }
  // The empty request may have matched "*"; no script can be played over a failed handshake, so
  // the connection is just closed.
  if (handshake_failed) answer = ZkAnswer::Reply("");
  // A send that moved nothing is tried again. As each try is short, stopping_ is noticed even when
  // the client has ceased to read.
  auto send_all = [&](std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = link.SendSome(s);
      if (n < 0 || stopping_) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  // Until released, or until the client closes its side (what it sends
  // meanwhile is dropped).
  auto hold = [&] {
    for (;;) {
      {
        // This wait is also the pause between two looks at the socket. The lock is dropped before
        // polling, so held connections do not keep others from mu_.
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return released_ || stopping_.load(); })) return;
      }
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
        char drop[4096];
        const ssize_t n = link.Read(drop, sizeof drop, 0);
        // 0 is a close and -1 an error; -2 means that no data was there after all, and the hold
        // goes on.
        if (n == 0 || n == -1) return;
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
      // Lingering switched on with a time of 0 makes close send a reset and drop what is still
      // unsent.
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
        // The pause follows each byte, the last one too: 20 bytes at 100 ms take about 2 s.
        std::this_thread::sleep_for(answer.drip_interval);
      }
      break;
    case ZkAnswer::Kind::kFlood: {
      std::string block;  // whole copies of the text, so that it can be sent round and round
      while (!answer.text.empty() && block.size() < 65536) block += answer.text;
      // A text of 3 bytes gives a block of 21,846 copies, 65,538 bytes. If a send from 65,000
      // takes the remaining 538, `at` wraps to 0 and the text goes on unbroken. An empty text
      // gives an empty block and sends nothing.
      for (size_t at = 0; !block.empty() && !stopping_;) {
        const ssize_t n = link.SendSome(std::string_view(block).substr(at));
        if (n < 0) break;
        at = (at + static_cast<size_t>(n)) % block.size();
      }
      break;
    }
  }
  if (ssl) {
    // After a reset script no TLS close message is sent, so that the client does not take the end
    // for an orderly one.
    if (answer.kind != ZkAnswer::Kind::kReset) (void)::SSL_shutdown(ssl);
    ::SSL_free(ssl);
    ::ERR_clear_error();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // Lowered after the close, so once Open() gives 0 the server's descriptors are closed as well.
  open_--;
}

RefusingPort::RefusingPort() {
  // The socket stays bound until destruction, which keeps the kernel from handing the port to
  // another program.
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
    // port_ stays 0 here, which tells a caller that the set-up failed.
    return;
  }
  port_ = ntohs(addr.sin_port);
  // This connect blocks until the kernel has completed the handshake, so the place is taken before
  // the constructor returns.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // takes the queue's one place
}

SilentPort::~SilentPort() {
  ::close(filler_);
  ::close(listener_);
}

ZkAnswer ZkAnswer::Http(int status, const std::string& body) {
  // The length counts bytes, not characters. Being a plain reply, it is followed by a close, as
  // its Connection header announces.
  return Reply("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
}

std::string Garbage(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // Xorshift never leaves 0, so a seed of 0 is replaced by 1 and both give the same bytes. From 1
  // the first round gives 8193, 8193, then 270369 (0x42021), so the first byte is 0x21.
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
  // A fixture that cannot be opened gives an empty text, not an error.
  std::ifstream f(std::string(QS_FIXTURES_DIR) + "/zookeeper-3.8/" + name + "." + word, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace testsupport
