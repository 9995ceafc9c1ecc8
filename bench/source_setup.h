// The sources the scrape benchmarks can measure through, one per run: for
// each, a real ZooKeeper 3.8 set up for it in the caller's sandbox, the
// service's configuration naming it (/etc/orvan-exporter/quorumscope.yaml),
// and the bare exchanges a scrape through it needs, made by this program
// with blocking sockets or OpenSSL: the yardstick for that source.
//
//   words        "mntr" then "srst" over plain TCP (the default source)
//   words-all-keys  the same, with all_keys: true (every key of the reply)
//   admin        the AdminServer over HTTP: GET /commands/monitor, then
//                /commands/stat_reset, each on a connection of its own
//   auto-srvr    source auto with "srvr" the only word allowed and no
//                AdminServer: "mntr" (refused), a refused connection to the
//                AdminServer's place, then "srvr"
//   words-tls    "mntr" then "srst" over TLS 1.2 to the secure client port
//                (client certificate needed), a full handshake each
//   admin-https  the two GETs over HTTPS (TLS 1.3), a full handshake each
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bench/bare_tls.h"
#include "tests/support/test_certificates.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace bench {

inline constexpr const char* kSourceNames = "words, words-all-keys, admin, auto-srvr, words-tls, admin-https";

struct SourceSetup {
  std::string name;
  // The bare exchanges, in a few words for the table.
  std::string direct_what;
  // A line that every good scrape through this source carries.
  std::string scrape_line;
  std::unique_ptr<testsupport::TestCertificates> certificates;
  std::unique_ptr<zktest::ZookeeperServer> zookeeper;
  std::unique_ptr<BareTlsClient> tls;
  // The bare exchanges once; throws Failure when one fails or its answer is wrong.
  std::function<void()> direct;
};

// Enters a sandbox, starts ZooKeeper for the source `name` (one of
// kSourceNames) and writes the service's configuration for it; throws
// Failure when a step fails or the name is unknown.
std::unique_ptr<SourceSetup> StartSandboxedSource(const std::string& name);

// "--source NAME" among a program's arguments: NAME, removed from them, or
// "" when absent.
std::string TakeSourceArgument(int& argc, char** argv);

}  // namespace bench
