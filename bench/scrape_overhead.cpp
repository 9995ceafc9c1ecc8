// What the service adds to a scrape: against one real ZooKeeper 3.8 on
// loopback, one scrape of /metrics over a keep-alive HTTP connection (text
// format) against the two exchanges the service makes for it, done directly
// by this program ("mntr", then "srst", each on a TCP connection of its own,
// read to the end of the stream). The two alternate round by round, after a
// warm-up; it prints the medians of both and the median of the per-round
// ratio as rows for bench/scrape.sh.
//
//   scrape_overhead [ROUNDS]      (default 300; 20 warm-up rounds before)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper and the service listen on its loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_report.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;

constexpr int kWarmupRounds = 20;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One four-letter word as the service sends it: a fresh connection, the
// word, the reply read to the end of the stream. Plain blocking sockets.
std::string Exchange(uint16_t port, std::string_view word) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure("socket failed");
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, word.data(), word.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(word.size());
  char buf[16384];
  ssize_t n = 0;
  while (ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  bench::ThrowIfStopped();
  if (!ok || n < 0) throw Failure("direct \"" + std::string(word) + "\" to ZooKeeper failed");
  return reply;
}

void DirectMntrSrst(uint16_t port) {
  std::string mntr = Exchange(port, "mntr");
  std::string srst = Exchange(port, "srst");
  if (mntr.find("zk_server_state\tstandalone") == std::string::npos) throw Failure("unexpected mntr reply:\n" + mntr);
  if (srst.find("reset") == std::string::npos) throw Failure("unexpected srst reply:\n" + srst);
}

void Measure(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1 || argc > 2) throw Failure("usage: scrape_overhead [ROUNDS]");

  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);
  bench::Say("starting ZooKeeper 3.8");
  std::string error;
  auto zookeeper = zktest::StartStandalone("mntr,srst,srvr", &error);
  if (!zookeeper) throw Failure("ZooKeeper did not start: " + error);
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + zookeeper->address() + "\n")) {
    throw Failure("cannot write /etc/orvan-exporter/quorumscope.yaml");
  }
  bench::ServiceProcess service;
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");
  bench::ScrapeOnce(client, true);

  bench::Say("warming up, then " + std::to_string(rounds) + " rounds of scrape / direct");
  std::vector<double> scrape, direct, ratio;
  for (int i = -kWarmupRounds; i < rounds; i++) {
    bench::ThrowIfStopped();
    auto t0 = Clock::now();
    bench::ScrapeOnce(client, false);
    double a = SecondsSince(t0);
    t0 = Clock::now();
    DirectMntrSrst(zookeeper->port());
    double b = SecondsSince(t0);
    if (i < 0) continue;
    scrape.push_back(a);
    direct.push_back(b);
    ratio.push_back(a / b);
  }
  bench::ScrapeOnce(client, true);
  client.Close();
  service.Stop();

  std::vector<double> added;
  for (size_t i = 0; i < scrape.size(); i++) added.push_back(scrape[i] - direct[i]);
  const double median_ratio = bench::Median(ratio);
  const std::string shape = std::to_string(rounds) + " alternating rounds, real ZooKeeper 3.8";
  bench::Row("scrape /metrics over HTTP, median", bench::Fixed(bench::Median(scrape) * 1e3, 3) + " ms", "",
             "keep-alive, text; " + shape);
  bench::Row("direct mntr + srst, median", bench::Fixed(bench::Median(direct) * 1e3, 3) + " ms", "",
             "two TCP connections, plain sockets");
  bench::Row("ratio scrape / direct, median", bench::Fixed(median_ratio, 3), "<= 1.10",
             median_ratio <= 1.10 ? "met" : "missed");
  bench::Row("added by the service, median", bench::Fixed(bench::Median(added) * 1e6, 0) + " us", "",
             "per round: scrape - direct");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_overhead", Measure, argc, argv); }
