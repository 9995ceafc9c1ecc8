/*
 * Turns a source name into a running ZooKeeper, a configuration file for the service and a closure
 * that makes the bare exchanges without the service. StartSandboxedSource() works in a fixed
 * order: name check, sandbox, certificates, ports, server, configuration, then one trial run of
 * the closure. Later steps use what earlier ones produced, such as the certificate directory and
 * the ports. The closures copy port numbers but borrow the TLS client from the SourceSetup, so a
 * copy of one must not outlive it.
 */
#include "bench/source_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "tests/support/namespace_sandbox.h"

namespace bench {
namespace {

std::string Get(uint16_t port, const std::string& command) {
  return "GET /commands/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: scrape-bench\r\nConnection: close\r\n\r\n";
}

// A plain substring search over the entire answer, which also goes into the error message in full.
void Expect(const std::string& answer, const char* text, const std::string& what) {
  if (answer.find(text) == std::string::npos) throw Failure("unexpected answer to " + what + ":\n" + answer);
}

// A connection to 127.0.0.1:port that must be refused, as the service's is
// when no AdminServer listens there.
void RefusedConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // close() may overwrite errno, so it is saved first.
  const int error = errno;
  ::close(fd);
  // A failed socket() ends up here too: connect() on -1 gives EBADF, which is not ECONNREFUSED.
  if (r == 0 || error != ECONNREFUSED) throw Failure("a connection to 127.0.0.1:" + std::to_string(port) + " was not refused");
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

std::string TakeSourceArgument(int& argc, char** argv) {
  // A trailing --source with no value after it does not match and stays in the arguments.
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--source") != 0) continue;
    std::string name = argv[i + 1];
    // Shifts the rest down by two, the closing null pointer included. With argc 4 and "prog
    // --source admin 50", argv[1] becomes "50", argv[2] null and argc 2.
    for (int j = i; j + 2 <= argc; j++) argv[j] = argv[j + 2];
    argc -= 2;
    return name;
  }
  return "";
}

std::unique_ptr<SourceSetup> StartSandboxedSource(const std::string& name) {
  const bool all_keys = name == "words-all-keys";
  const bool words = name == "words" || all_keys, admin = name == "admin", auto_srvr = name == "auto-srvr",
             words_tls = name == "words-tls", admin_https = name == "admin-https";
  if (!words && !admin && !auto_srvr && !words_tls && !admin_https) {
    throw Failure("unknown source \"" + name + "\"; one of " + kSourceNames);
  }
  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);
  auto setup = std::make_unique<SourceSetup>();
  setup->name = name;
  if (words_tls || admin_https) {
    setup->certificates = std::make_unique<testsupport::TestCertificates>();
    if (!setup->certificates->error().empty()) throw Failure("certificates: " + setup->certificates->error());
  }
  const auto ports = zktest::FreeLoopbackPorts(2);
  if (ports.size() != 2) throw Failure("no free ports on 127.0.0.1");
  const uint16_t extra = ports[0];  // the AdminServer's or the secure client port; for auto-srvr, a closed one

  zktest::ZookeeperServer::Options options;
  // With srvr alone allowed, "mntr" gets the refusal that the auto-srvr exchange expects.
  options.whitelist = auto_srvr ? "srvr" : "mntr,srst,srvr";
  options.port = ports[1];
  // For auto-srvr no option receives `extra`, so ZooKeeper is not told to listen there and
  // RefusedConnect() can expect a refusal.
  if (admin || admin_https) options.admin_port = extra;
  if (words_tls) options.secure_port = extra;
  if (words_tls || admin_https) options.tls_dir = setup->certificates->dir();
  options.admin_https = admin_https;
  Say("starting ZooKeeper 3.8 for the source " + name);
  setup->zookeeper = std::make_unique<zktest::ZookeeperServer>(options);
  std::string error;
  if (!setup->zookeeper->WaitForMode("standalone", std::chrono::seconds(60), &error)) {
    throw Failure("ZooKeeper did not start: " + error + "\n" + setup->zookeeper->Log());
  }

  const uint16_t port = setup->zookeeper->port();
  std::string config = "zookeeper_uri: 127.0.0.1:" + std::to_string(words_tls ? extra : port) + "\n";
  if (all_keys) config += "all_keys: true\n";
  // Kept for the three word sources; the admin and auto branches replace it with a line that also
  // names the source in use.
  setup->scrape_line = "zookeeper_up 1";
  if (words) {
    setup->direct_what = "mntr + srst, two TCP connections";
    setup->direct = [port] { DirectMntrSrst(port); };
  } else if (admin || admin_https) {
    const std::string scheme = admin ? "http" : "https";
    config += "source: admin\nadmin_url: " + scheme + "://127.0.0.1:" + std::to_string(extra) + "/commands\n";
    setup->scrape_line = "zookeeper_source{source=\"admin\"} 1";
    if (admin) {
      setup->direct_what = "GET monitor + stat_reset, two HTTP connections";
      setup->direct = [extra] {
        Expect(Exchange(extra, Get(extra, "monitor")), "\"server_state\"", "GET monitor");
        Expect(Exchange(extra, Get(extra, "stat_reset")), "HTTP/1.1 200", "GET stat_reset");
      };
    } else {
      config += "tls:\n  ca_file: " + Quoted(setup->certificates->File("ca.pem")) + "\n";
      setup->tls = std::make_unique<BareTlsClient>(setup->certificates->File("ca.pem"), "", "");
      setup->direct_what = "GET monitor + stat_reset, two HTTPS connections, full handshakes";
      // std::function needs a copyable closure, which a captured unique_ptr would prevent. The raw
      // pointer stays valid when the unique_ptr moves, as the client itself stays put.
      BareTlsClient* tls = setup->tls.get();
      setup->direct = [extra, tls] {
        Expect(tls->Exchange(extra, Get(extra, "monitor")), "\"server_state\"", "GET monitor over HTTPS");
        Expect(tls->Exchange(extra, Get(extra, "stat_reset")), "HTTP/1.1 200", "GET stat_reset over HTTPS");
      };
    }
  } else if (auto_srvr) {
    config += "source: auto\nadmin_url: http://127.0.0.1:" + std::to_string(extra) + "/commands\n";
    setup->scrape_line = "zookeeper_source{source=\"srvr\"} 1";
    setup->direct_what = "mntr (refused), a refused connect, srvr";
    setup->direct = [port, extra] {
      // Here the refusal is the right answer: an allowed "mntr" makes the exchange fail.
      Expect(Exchange(port, "mntr"), "not in the whitelist", "mntr");
      RefusedConnect(extra);
      Expect(Exchange(port, "srvr"), "Mode: standalone", "srvr");
    };
  } else {
    const auto& c = *setup->certificates;
    config += "tls:\n  enabled: true\n  ca_file: " + Quoted(c.File("ca.pem")) + "\n  cert_file: " +
              Quoted(c.File("client.pem")) + "\n  key_file: " + Quoted(c.File("client.key")) + "\n";
    // The same client certificate and key as in the configuration above, so the yardstick and the
    // service present the same identity.
    setup->tls = std::make_unique<BareTlsClient>(c.File("ca.pem"), c.File("client.pem"), c.File("client.key"));
    setup->direct_what = "mntr + srst, two TLS 1.2 connections, full handshakes";
    BareTlsClient* tls = setup->tls.get();
    setup->direct = [extra, tls] {
      // The tab is part of the match: mntr puts one between key and value, so this checks the mode
      // and not just the key.
      Expect(tls->Exchange(extra, "mntr"), "zk_server_state\tstandalone", "mntr over TLS");
      Expect(tls->Exchange(extra, "srst"), "reset", "srst over TLS");
    };
  }
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", config)) {
    throw Failure("cannot write /etc/orvan-exporter/quorumscope.yaml");
  }
  setup->direct();  // fails early, with the answer, when a bare exchange does not work
  return setup;
}

}  // namespace bench
