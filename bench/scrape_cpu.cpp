// The service's own CPU time per scrape: scrapes of /metrics one after the
// other on a keep-alive connection (text format), against one real
// ZooKeeper 3.8 on loopback, with the service's user and system time read
// from /proc/PID/stat before and after. For scale, it then makes as many
// "mntr" + "srst" pairs itself with plain sockets (bench/direct_exchange.h)
// and reports its own CPU time for them. Prints rows for bench/scrape.sh.
//
// With --source NAME (bench/source_setup.h) the service scrapes through
// that source, and the exchanges for scale are that source's bare ones; the
// rows' names start with "source NAME: ".
//
//   scrape_cpu [--source NAME] [SCRAPES]
//                             (default 3000; a warm-up of at least 100
//                             scrapes and 2.5 s before)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper and the service listen on its loopback only.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "bench/proc_stats.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "bench/source_setup.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace {

using bench::Failure;

constexpr int kWarmupScrapes = 100;

void Measure(int argc, char** argv) {
  const std::string source = bench::TakeSourceArgument(argc, argv);
  const int scrapes = argc > 1 ? std::atoi(argv[1]) : 3000;
  if (scrapes < 1 || argc > 2) throw Failure("usage: scrape_cpu [--source NAME] [SCRAPES]");

  std::unique_ptr<zktest::ZookeeperServer> zookeeper;
  std::unique_ptr<bench::SourceSetup> setup;
  std::function<void()> direct;
  std::string label, direct_what = "mntr + srst pairs";
  if (source.empty()) {
    zookeeper = bench::StartSandboxedZookeeper();
    direct = [port = zookeeper->port()] { bench::DirectMntrSrst(port); };
  } else {
    setup = bench::StartSandboxedSource(source);
    direct = setup->direct;
    label = "source " + source + ": ";
    direct_what = "bare exchanges (" + setup->direct_what + ")";
  }
  bench::ServiceProcess service;
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");
  if (setup) {
    bench::ScrapeOnceWith(client, setup->scrape_line);
    const auto warm_until = std::chrono::steady_clock::now() + bench::kAddressFileSettles;
    for (int i = 0; i < kWarmupScrapes || std::chrono::steady_clock::now() < warm_until; i++) {
      bench::ScrapeOnce(client, false);
    }
  } else {
    bench::WarmUp(client, kWarmupScrapes);
  }

  bench::Say(std::to_string(scrapes) + " scrapes");
  const bench::CpuTicks before = bench::ProcessCpuTicks(service.pid());
  const int64_t run_before = bench::ThreadsRunNanoseconds(service.pid());
  const int threads_before = bench::ThreadCount(service.pid());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < scrapes; i++) {
    bench::ThrowIfStopped();
    bench::ScrapeOnce(client, false);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bench::CpuTicks after = bench::ProcessCpuTicks(service.pid());
  const int64_t run_after = bench::ThreadsRunNanoseconds(service.pid());
  const int threads_after = bench::ThreadCount(service.pid());
  if (setup) {
    bench::ScrapeOnceWith(client, setup->scrape_line);
  } else {
    bench::ScrapeOnce(client, true);
  }
  client.Close();
  service.Stop();

  bench::Say(std::to_string(scrapes) + " direct " + direct_what);
  const double client_before = bench::ThreadCpuSeconds();
  for (int i = 0; i < scrapes; i++) direct();
  const double client_us = (bench::ThreadCpuSeconds() - client_before) * 1e6 / scrapes;

  const double tick_us = 1e6 / static_cast<double>(bench::TicksPerSecond());
  const double user_us = static_cast<double>(after.user - before.user) * tick_us / scrapes;
  const double system_us = static_cast<double>(after.system - before.system) * tick_us / scrapes;
  const std::string shape = std::to_string(scrapes) + " scrapes, keep-alive, text, real ZooKeeper 3.8";
  bench::Row(label + "service CPU per scrape", bench::Fixed(user_us + system_us, 1) + " us", "",
             "user + system from /proc/PID/stat; " + shape + (setup ? ", source " + source : ""));
  bench::Row(label + "  of which user / system", bench::Fixed(user_us, 1) + " / " + bench::Fixed(system_us, 1) + " us", "",
             "resolution " + bench::Fixed(tick_us / scrapes, 2) + " us per scrape (one tick)");
  if (run_before >= 0 && run_after >= 0 && threads_before == threads_after) {
    bench::Row(label + "service CPU per scrape, schedstat", bench::Fixed((run_after - run_before) / 1e3 / scrapes, 1) + " us",
               "", "sum of /proc/PID/task/*/schedstat, " + std::to_string(threads_after) + " threads");
  }
  if (setup) {
    bench::Row(label + "direct, client CPU per exchange set", bench::Fixed(client_us, 1) + " us", "",
               "for scale: this program's own thread; " + setup->direct_what);
  } else {
    bench::Row("direct mntr + srst, client CPU per pair", bench::Fixed(client_us, 1) + " us", "",
               "for scale: this program's own thread, plain blocking sockets");
  }
  bench::Row(label + "wall time per scrape, sequential", bench::Fixed(wall * 1e6 / scrapes, 0) + " us", "",
             "client and ZooKeeper on the same cores");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_cpu", Measure, argc, argv); }
