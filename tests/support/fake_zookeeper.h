// FakeZookeeper: a loopback TCP server that plays a ZooKeeper server for
// tests, and its AdminServer. It records the bytes each connection sent (of
// an HTTP GET, the path) and answers by a script: a reply per four-letter
// word or per path, or a misbehaviour (nothing, a reset, a hang, a slow
// drip, an over-long line, binary garbage). A connection it holds
// open ends when the client closes its side, so Open() tells whether the
// client left connections behind. With TLS settings it speaks TLS: each
// connection's handshake first (a failed one is recorded as received ""),
// then the same script. Runs on threads of its own; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ZkAnswer {
  enum class Kind {
    kReply,      // send `text`, then close
    kReplyOpen,  // send `text`, keep the connection open until the client closes or the test ends
    kReset,      // send `text`, then reset the connection
    kHang,       // send nothing and keep the connection open, as kReplyOpen
    kDrip,       // send `text` one byte every `drip_interval` while the client listens, then close
    kFlood,      // send `text` again and again, as fast as the client reads, until it closes
  };
  Kind kind = Kind::kReply;
  std::string text;
  std::chrono::milliseconds drip_interval{0};

  static ZkAnswer Reply(std::string text) { return {Kind::kReply, std::move(text), {}}; }
  // An HTTP answer with a JSON body, as the AdminServer gives.
  static ZkAnswer Http(int status, const std::string& body);
};

// The fake's TLS: its certificate and key (PEM), and, when not empty, the
// CA whose certificate a client must present.
struct FakeTls {
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;
  // TLS 1.3 allowed, as ZooKeeper's AdminServer (Jetty) has it; ZooKeeper's
  // secure client port stops at TLS 1.2, where a refused client certificate
  // fails the handshake itself.
  bool tls13 = false;
};

class FakeZookeeper {
 public:
  explicit FakeZookeeper(std::optional<FakeTls> tls = std::nullopt);
  ~FakeZookeeper();
  FakeZookeeper(const FakeZookeeper&) = delete;
  FakeZookeeper& operator=(const FakeZookeeper&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // How to answer a command (the four bytes received, or the path of an
  // HTTP GET); commands without an answer get the answer of "*", if set, or
  // an empty reply, as ZooKeeper gives unknown words.
  void Answer(const std::string& command, ZkAnswer answer);
  // What each connection sent, in the order they were accepted.
  std::vector<std::string> Received();
  // Connections accepted so far, and those still open on the server's side.
  int Accepted();
  int Open();
  // Closes every connection still held open.
  void ReleaseAll();

 private:
  void AcceptLoop();
  void Serve(int fd, size_t index);

  struct TlsServer;
  std::unique_ptr<TlsServer> tls_;

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, ZkAnswer> answers_;
  std::vector<std::string> received_;
  std::vector<std::thread> workers_;
  std::vector<int> held_;  // connections kept open
  int open_ = 0;
  bool released_ = false;
};

// A loopback port that refuses connections: bound, never listening, for as
// long as the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that silently drops connection attempts, as a firewall's
// DROP rule or a host that is down does: a listener with a backlog of 0
// whose one queue place is taken by a connection never accepted, so the
// kernel drops every further SYN and a connect retries for minutes.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// `size` bytes of binary noise, the same for the same seed.
std::string Garbage(size_t size, uint32_t seed = 1);

// A reply of the fixtures folder: the "mntr" reply of "standalone", "leader"
// or "follower", or another word's ("srvr", "monitor.json").
std::string ZookeeperFixture(const std::string& name, const std::string& word = "mntr");

}  // namespace testsupport
