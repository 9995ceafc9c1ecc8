// What the service adds to a scrape: against one real ZooKeeper 3.8 on
// loopback, one scrape of /metrics over a keep-alive HTTP connection, with
// the headers Prometheus 2.42 sends (text format, gzip), against the two exchanges the service makes for it, done directly
// by this program ("mntr", then "srst", each on a TCP connection of its own,
// read to the end of the stream). The two alternate round by round, after a
// warm-up, each timed after a short pause that lets the work the last one
// left behind end first; it prints the medians of both and the median of
// the per-round ratio as rows for bench/scrape.sh.
//
// Reference servers (reference_exporter) are measured the same way in the
// same rounds (each round starting with the next server in turn), each
// scrape of one followed by its own direct pair: one on the service's event
// loops (as many as it runs here, coroutines), the same with the connection
// for "srst" begun while "mntr" is answered (when the service begins it),
// and one blocking thread, all doing the two exchanges and
// nothing else. They
// show what the machine charges for the HTTP hop and the threads before the
// service does any work of its own. Another reference, answering at once
// with no exchange, times the HTTP hop alone: one plus its share of the
// direct pair is a bound under which no exporter can come whose answer waits
// for both exchanges. A second instance of the service, with its log at level
// warn, shows what the eight debug and info lines that the default level
// writes in each scrape add to it.
//
// With --source NAME (bench/source_setup.h) it measures the service alone
// through that source, against the bare exchanges of that source, and
// prints the median and quartiles of the per-round ratio.
//
//   scrape_overhead [--source NAME] [ROUNDS]
//                                 (default 300; a warm-up of at least 20
//                                 rounds and 2.5 s before)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper, the service and the references listen on its loopback only.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "bench/source_setup.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

#ifndef QS_REFERENCE_BINARY
#error "QS_REFERENCE_BINARY must name the built reference_exporter"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;

// The warm-up: at least this many rounds, and bench::kAddressFileSettles.
constexpr int kWarmupRounds = 20;
// The pause before each timed scrape and each timed direct pair.
constexpr auto kSettle = std::chrono::milliseconds(2);

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One server under measure, with its keep-alive connection and its rounds.
struct Scraped {
  // `line`: a line each good scrape carries; empty for the default source,
  // whose first and last scrapes are checked family by family.
  explicit Scraped(std::unique_ptr<bench::ServiceProcess> server, std::string line = "")
      : process(std::move(server)), client(process->port()), line(std::move(line)) {
    if (!client.connected()) throw Failure("cannot connect to 127.0.0.1:" + std::to_string(process->port()));
    Check();
  }

  void Check() {
    if (line.empty()) {
      bench::ScrapeOnce(client, true);
    } else {
      answer_bytes = bench::ScrapeOnceWith(client, line);
    }
  }

  // One scrape, then the direct exchanges; kept unless it is a warm-up round.
  void Round(uint16_t zookeeper_port, bool keep) {
    Round([zookeeper_port] { bench::DirectMntrSrst(zookeeper_port); }, keep);
  }
  // Each timing starts on a quiet machine: what the last exchanges left for
  // the kernels and ZooKeeper to finish (the closes that follow a server's
  // answer, ZooKeeper's handling of them) is done before the next one is
  // timed, rather than landing in it. Prometheus's scrapes are seconds
  // apart; this pause leaves room for that work, and no round's figure
  // carries the work of the one before.
  void Round(const std::function<void()>& direct_exchanges, bool keep) {
    std::this_thread::sleep_for(kSettle);
    auto t0 = Clock::now();
    bench::ScrapeOnce(client, false);
    double a = SecondsSince(t0);
    std::this_thread::sleep_for(kSettle);
    t0 = Clock::now();
    direct_exchanges();
    double b = SecondsSince(t0);
    if (!keep) return;
    scrape.push_back(a);
    direct.push_back(b);
    ratio.push_back(a / b);
    added.push_back(a - b);
  }

  void Stop() {
    Check();
    client.Close();
    process->Stop();
  }

  std::unique_ptr<bench::ServiceProcess> process;
  http::testing::RawClient client;
  const std::string line;
  size_t answer_bytes = 0;  // of the last checked scrape with a line
  std::vector<double> scrape, direct, ratio, added;
};

std::unique_ptr<bench::ServiceProcess> Reference(const char* mode, uint16_t port) {
  return std::make_unique<bench::ServiceProcess>(
      std::vector<std::string>{QS_REFERENCE_BINARY, mode, std::to_string(port)}, port);
}

// The service through one source against that source's bare exchanges.
void MeasureSource(const std::string& name, int rounds) {
  auto setup = bench::StartSandboxedSource(name);
  Scraped service(std::make_unique<bench::ServiceProcess>(), setup->scrape_line);
  bench::Say("warming up, then " + std::to_string(rounds) + " rounds of scrape / direct through the source " + name);
  const auto warm_until = Clock::now() + bench::kAddressFileSettles;
  for (int i = -kWarmupRounds; i < rounds; i++) {
    if (i == 0 && Clock::now() < warm_until) i = -1;
    bench::ThrowIfStopped();
    service.Round(setup->direct, i >= 0);
  }
  service.Stop();

  const std::string label = "source " + name + ": ";
  bench::Row(label + "scrape / direct, median", bench::Fixed(bench::Median(service.ratio), 3), "",
             "quartiles " + bench::Fixed(bench::Quantile(service.ratio, 0.25), 3) + " - " +
                 bench::Fixed(bench::Quantile(service.ratio, 0.75), 3) + "; " + std::to_string(rounds) +
                 " alternating rounds");
  bench::Row(label + "scrape, median", bench::Fixed(bench::Median(service.scrape) * 1e3, 3) + " ms", "",
             "quartiles " + bench::Fixed(bench::Quantile(service.scrape, 0.25) * 1e3, 3) + " - " +
                 bench::Fixed(bench::Quantile(service.scrape, 0.75) * 1e3, 3) + " ms; keep-alive, Prometheus's headers");
  bench::Row(label + "direct, median", bench::Fixed(bench::Median(service.direct) * 1e3, 3) + " ms", "",
             "quartiles " + bench::Fixed(bench::Quantile(service.direct, 0.25) * 1e3, 3) + " - " +
                 bench::Fixed(bench::Quantile(service.direct, 0.75) * 1e3, 3) + " ms; " + setup->direct_what);
  bench::Row(label + "added by the service, median", bench::Fixed(bench::Median(service.added) * 1e6, 0) + " us", "",
             "per round: scrape - direct");
  bench::Row(label + "answer size", std::to_string(service.answer_bytes) + " bytes", "", "text format, before gzip");
}

void Measure(int argc, char** argv) {
  const std::string source = bench::TakeSourceArgument(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1 || argc > 2) throw Failure("usage: scrape_overhead [--source NAME] [ROUNDS]");
  if (!source.empty()) return MeasureSource(source, rounds);

  auto zookeeper = bench::StartSandboxedZookeeper();
  Scraped service(std::make_unique<bench::ServiceProcess>());
  Scraped quiet(bench::ServiceAtLevel("warn", 8083, "/var/log/quiet-8083.log"));
  Scraped event_loop(Reference("event-loop", 8081));
  Scraped blocking(Reference("blocking", 8082));
  Scraped http_only(Reference("http-only", 8084));
  Scraped event_loop_ahead(Reference("event-loop-ahead", 8085));
  Scraped* const servers[] = {&service, &quiet, &event_loop, &event_loop_ahead, &blocking, &http_only};

  bench::Say("warming up, then " + std::to_string(rounds) +
             " rounds of scrape / direct for the service, the service logging less and three references");
  const auto warm_until = Clock::now() + bench::kAddressFileSettles;
  for (int i = -kWarmupRounds; i < rounds; i++) {
    if (i == 0 && Clock::now() < warm_until) i = -1;
    bench::ThrowIfStopped();
    // Each round starts with the next server: where a server stands in a
    // round moves its figures by some hundredths (the first one after the
    // round's gap fares best), so every server takes every place in turn.
    const size_t first = static_cast<size_t>(i + kWarmupRounds) % std::size(servers);
    for (size_t k = 0; k < std::size(servers); k++) {
      servers[(first + k) % std::size(servers)]->Round(zookeeper->port(), i >= 0);
    }
  }
  for (Scraped* server : servers) server->Stop();

  const double median_ratio = bench::Median(service.ratio);
  const std::string shape = std::to_string(rounds) + " alternating rounds, real ZooKeeper 3.8";
  const auto quartiles = [](const std::vector<double>& v) {
    return "quartiles " + bench::Fixed(bench::Quantile(v, 0.25), 3) + " - " + bench::Fixed(bench::Quantile(v, 0.75), 3);
  };
  bench::Row("scrape /metrics over HTTP, median", bench::Fixed(bench::Median(service.scrape) * 1e3, 3) + " ms", "",
             "keep-alive, Prometheus's headers (text, gzip); " + shape);
  bench::Row("direct mntr + srst, median", bench::Fixed(bench::Median(service.direct) * 1e3, 3) + " ms", "",
             "two TCP connections, plain sockets");
  bench::Row("ratio scrape / direct, median", bench::Fixed(median_ratio, 3), "<= 1.20",
             std::string(median_ratio <= 1.20 ? "met; " : "missed; ") + quartiles(service.ratio));
  bench::Row("added by the service, median", bench::Fixed(bench::Median(service.added) * 1e6, 0) + " us", "",
             "per round: scrape - direct");
  const struct {
    const Scraped& server;
    const char* name;
    const char* what;
  } others[] = {
      {quiet, "the service, log level warn", "no debug or info lines"},
      {event_loop, "reference, event loop", "the service's event loops making only the exchanges"},
      {event_loop_ahead, "reference, event loop, reset connected ahead",
       "the same, the connection for srst begun while mntr is answered, as the service begins it"},
      {blocking, "reference, blocking", "one blocking thread making only the exchanges"},
  };
  for (const auto& [server, name, what] : others) {
    bench::Row(std::string(name) + ": ratio, median", bench::Fixed(bench::Median(server.ratio), 3), "",
               std::string(what) + "; added " + bench::Fixed(bench::Median(server.added) * 1e6, 0) + " us; " +
                   quartiles(server.ratio));
  }
  // For this server the "scrape" is the hop alone, so a round's ratio is the hop's share of the direct pair.
  bench::Row("the HTTP hop alone: 1 + hop / direct, median", bench::Fixed(1 + bench::Median(http_only.ratio), 3), "",
             "a blocking thread answering at once, no exchange; the hop " +
                 bench::Fixed(bench::Median(http_only.scrape) * 1e6, 0) + " us");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_overhead", Measure, argc, argv); }
