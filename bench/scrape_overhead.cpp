// What the service adds to a scrape: against one real ZooKeeper 3.8 on
// loopback, one scrape of /metrics over a keep-alive HTTP connection (text
// format) against the two exchanges the service makes for it, done directly
// by this program ("mntr", then "srst", each on a TCP connection of its own,
// read to the end of the stream). The two alternate round by round, after a
// warm-up; it prints the medians of both and the median of the per-round
// ratio as rows for bench/scrape.sh.
//
//   scrape_overhead [ROUNDS]      (default 300; a warm-up of at least 20
//                                 rounds and 2.5 s before)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper and the service listen on its loopback only.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;

// The warm-up: at least this many rounds, and bench::kAddressFileSettles.
constexpr int kWarmupRounds = 20;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Measure(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1 || argc > 2) throw Failure("usage: scrape_overhead [ROUNDS]");

  auto zookeeper = bench::StartSandboxedZookeeper();
  bench::ServiceProcess service;
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");
  bench::ScrapeOnce(client, true);

  bench::Say("warming up, then " + std::to_string(rounds) + " rounds of scrape / direct");
  std::vector<double> scrape, direct, ratio;
  const auto warm_until = Clock::now() + bench::kAddressFileSettles;
  for (int i = -kWarmupRounds; i < rounds; i++) {
    if (i == 0 && Clock::now() < warm_until) i = -1;
    bench::ThrowIfStopped();
    auto t0 = Clock::now();
    bench::ScrapeOnce(client, false);
    double a = SecondsSince(t0);
    t0 = Clock::now();
    bench::DirectMntrSrst(zookeeper->port());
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
