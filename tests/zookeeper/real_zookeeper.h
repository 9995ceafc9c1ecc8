// Throwaway real ZooKeeper 3.8 servers of Debian's `zookeeper` package for
// tests: a standalone server, or a three-server ensemble, on 127.0.0.1 and
// free ports, each in a temporary folder of its own (configuration, data and
// ZooKeeper's log), started through scripts/zookeeper/server.sh. A server
// may also serve a TLS client port and an HTTPS AdminServer, with the
// certificates of testsupport::MakeTestCertificates.
// Destroying a server stops its JVM (its whole process group, SIGTERM then
// SIGKILL) and removes its folder; a JVM also dies with the test process.
// Start servers after EnterSandbox() so that they share the network namespace
// of the service under test. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zktest {

// Sends a four-letter word to 127.0.0.1:port and reads the reply until the
// server closes. nullopt when the connection failed or did not end in time.
std::optional<std::string> FourLetterWord(uint16_t port, std::string_view word,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The value of `key` in a reply of "mntr" (lines of key, tab, value).
std::optional<std::string> MntrValue(std::string_view reply, std::string_view key);
// The same as a number; fails the calling test when absent or not a number.
double MntrNumber(std::string_view reply, std::string_view key);

class ZookeeperServer;

// "Received: N" of a direct "srvr": the packets since the last reset; fails
// the calling test (and gives -1) when it cannot be read.
double ReceivedSinceReset(const ZookeeperServer& server);

// `count` distinct ports that were free on 127.0.0.1 a moment ago.
std::vector<uint16_t> FreeLoopbackPorts(int count);

class ZookeeperServer {
 public:
  struct Options {
    // Four-letter words ZooKeeper answers; must hold "srvr" (used to wait).
    std::string whitelist = "mntr,srst,srvr";
    uint16_t port = 0;  // 0: a free port
    // The AdminServer's port on 127.0.0.1; 0: no AdminServer.
    uint16_t admin_port = 0;
    // A second client port on 127.0.0.1 that speaks TLS 1.2 only, beside
    // `port` (which keeps serving plain text, and is the one waited on);
    // 0: none. Needs `tls_dir`.
    uint16_t secure_port = 0;
    // The folder of testsupport::MakeTestCertificates: the server presents
    // server.pem and trusts the client certificates that ca.pem signed.
    std::string tls_dir = "";
    // Whether the secure port asks for a client certificate: "need" (a
    // client without a trusted one fails the handshake), "want" (one that
    // is offered must be trusted) or "none".
    std::string client_auth = "need";
    // The AdminServer serves HTTPS only, with server.pem of `tls_dir`; it
    // never asks for a client certificate. Needs `admin_port` and `tls_dir`.
    bool admin_https = false;
    // For a member of an ensemble: its id and every member's
    // "N=127.0.0.1:peerPort:electionPort"; empty for a standalone server.
    int id = 0;
    std::vector<std::string> servers;

    // A standalone server answering the words of `whitelist`.
    static Options Standalone(std::string whitelist) {
      Options o;
      o.whitelist = std::move(whitelist);
      return o;
    }
  };

  // Starts the server without waiting for it; see WaitForMode.
  explicit ZookeeperServer(Options options);
  ~ZookeeperServer();
  ZookeeperServer(const ZookeeperServer&) = delete;
  ZookeeperServer& operator=(const ZookeeperServer&) = delete;

  uint16_t port() const { return port_; }
  uint16_t secure_port() const { return secure_port_; }
  uint16_t admin_port() const { return admin_port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // What ZooKeeper logged so far, with the folder's name and how it started.
  std::string Log() const;
  // The mode that "srvr" reports ("standalone", "leader", "follower"), or
  // empty while it does not serve.
  std::string Mode() const;
  // Waits until Mode() is `mode`; false, with `error` set, when the JVM
  // ended or the time ran out.
  bool WaitForMode(const std::string& mode, std::chrono::seconds timeout, std::string* error);
  // True while the JVM runs.
  bool Running();
  // Stops the JVM and removes the folder; the destructor calls it. A
  // graceful stop (SIGTERM) may keep accepted connections unanswered while
  // the JVM shuts down; an abrupt one (SIGKILL) resets them at once.
  void Stop(bool abrupt = false);

 private:
  std::string dir_;
  uint16_t port_ = 0;
  uint16_t secure_port_ = 0;
  uint16_t admin_port_ = 0;
  pid_t pid_ = -1;
  std::string start_error_;
};

// Starts a standalone server and waits until it serves. On failure returns
// nullptr and sets `error` to what went wrong, with ZooKeeper's log.
std::unique_ptr<ZookeeperServer> StartStandalone(const std::string& whitelist, std::string* error,
                                                 std::chrono::seconds timeout = std::chrono::seconds(60));

// Three servers started side by side, each one a member of one ensemble.
class ZookeeperEnsemble {
 public:
  // Starts the members and waits until one leads and two follow. On failure
  // returns nullptr and sets `error`, with every member's log.
  static std::unique_ptr<ZookeeperEnsemble> Start(std::string* error,
                                                  std::chrono::seconds timeout = std::chrono::seconds(90));
  const std::vector<std::unique_ptr<ZookeeperServer>>& members() const { return members_; }

 private:
  std::vector<std::unique_ptr<ZookeeperServer>> members_;
};

}  // namespace zktest
