// The service's own CPU time per scrape: scrapes of /metrics one after the
// other on a keep-alive connection, as Prometheus makes them (its Accept
// header, gzip), against one real ZooKeeper 3.8 on loopback, with the
// service's user and system time read from /proc/PID/stat before and after;
// once with the log at level info, where the figure is judged, and once at
// the default level, debug. For scale, the same for the three reference
// servers of scrape_overhead (reference_exporter: the exchanges, the address
// file's check, gzip and nothing else; one blocking thread, the service's
// event loops, and those loops with the connection for "srst" begun once
// "mntr" is written), which show what the machine charges any exporter for
// a scrape; and it makes as many "mntr" + "srst" pairs itself with plain
// sockets (bench/direct_exchange.h) and reports its own CPU time for them.
// Prints rows for bench/scrape.sh.
//
// With --source NAME (bench/source_setup.h) the service (log level info)
// scrapes through that source, and the exchanges for scale are that
// source's bare ones; the rows' names start with "source NAME: ".
//
// With --load CONNECTIONS SECONDS, wrk scrapes the service (log level info)
// over that many keep-alive connections for that long, with Prometheus's
// headers, and the service's CPU per scrape under that load is reported,
// with the scrapes a second and the failed exchanges its log shows; then the
// same for the event-loop reference server, for scale.
//
//   scrape_cpu [--source NAME] [SCRAPES]
//                             (default 3000; a warm-up of at least 100
//                             scrapes and 2.5 s before)
//   scrape_cpu --load CONNECTIONS SECONDS
//   scrape_cpu --compare ROUNDS SCRAPES BINARY...
//
// With --compare, builds are compared on one ZooKeeper: each round runs
// every BINARY in turn (log level info, SCRAPES scrapes each) and prints its
// CPU per scrape, and the medians follow. The same binary's figure moves
// from run to run by more than most changes save, so only runs alternated
// like this tell two builds apart.
//
// Before the first server is measured, ZooKeeper is warmed up with 5,000 of
// the bare exchanges.
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper and the service listen on its loopback only.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "bench/proc_stats.h"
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

using bench::Failure;

constexpr int kWarmupScrapes = 100;
constexpr int kZookeeperWarmup = 5000;
constexpr const char* kLogPath = "/var/log/exporter.log";

// The service on port 8080 with its log at `level`; at "debug", the
// default, with the default configuration file alone.
std::unique_ptr<bench::ServiceProcess> ServiceAtLevel(const std::string& level) {
  if (level == "debug") return std::make_unique<bench::ServiceProcess>();
  return bench::ServiceAtLevel(level, 8080, kLogPath);
}

struct CpuPerScrape {
  double user_us = 0, system_us = 0, sched_us = -1, wall_us = 0;
  int threads = 0;
};

// Warms `service` up, then times `scrapes` sequential scrapes of it.
CpuPerScrape Sequential(bench::ServiceProcess& service, int scrapes, const std::string& line) {
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");
  if (!line.empty()) {
    bench::ScrapeOnceWith(client, line);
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
  CpuPerScrape cpu;
  cpu.threads = bench::ThreadCount(service.pid());
  if (!line.empty()) {
    bench::ScrapeOnceWith(client, line);
  } else {
    bench::ScrapeOnce(client, true);
  }
  client.Close();
  service.Stop();
  const double tick_us = 1e6 / static_cast<double>(bench::TicksPerSecond());
  cpu.user_us = static_cast<double>(after.user - before.user) * tick_us / scrapes;
  cpu.system_us = static_cast<double>(after.system - before.system) * tick_us / scrapes;
  if (run_before >= 0 && run_after >= 0 && threads_before == cpu.threads) {
    cpu.sched_us = static_cast<double>(run_after - run_before) / 1e3 / scrapes;
  }
  cpu.wall_us = wall * 1e6 / scrapes;
  return cpu;
}

void CpuRows(const std::string& label, const CpuPerScrape& cpu, int scrapes, const std::string& goal,
             const std::string& shape) {
  const double total = cpu.user_us + cpu.system_us;
  bench::Row(label + "service CPU per scrape", bench::Fixed(total, 1) + " us", goal,
             (goal.empty() ? std::string() : std::string(total <= 200 ? "met; " : "missed; ")) +
                 "user + system from /proc/PID/stat; " + shape);
  bench::Row(label + "  of which user / system",
             bench::Fixed(cpu.user_us, 1) + " / " + bench::Fixed(cpu.system_us, 1) + " us", "",
             "resolution " + bench::Fixed(1e6 / static_cast<double>(bench::TicksPerSecond()) / scrapes, 2) +
                 " us per scrape (one tick)");
  if (cpu.sched_us >= 0) {
    bench::Row(label + "  by schedstat", bench::Fixed(cpu.sched_us, 1) + " us", "",
               "sum of /proc/PID/task/*/schedstat, " + std::to_string(cpu.threads) + " threads");
  }
  bench::Row(label + "wall time per scrape, sequential", bench::Fixed(cpu.wall_us, 0) + " us", "",
             "client and ZooKeeper on the same cores");
}

// Lines of the service's log that tell of a failed exchange: those at level
// error, and the warning of a failed reset. (Each scrape of ZooKeeper 3.8
// also warns of the version line, which is no failure.) The last one read
// goes to `last`.
int FailureLines(std::string* last = nullptr) {
  std::ifstream log(kLogPath);
  int n = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("[ERROR]") == std::string::npos && line.find("Failed to reset statistics") == std::string::npos) {
      continue;
    }
    n++;
    if (last) *last = line;
  }
  return n;
}

// ZooKeeper's own code is still being compiled by its JVM for the first few
// thousand exchanges; until it is, its slower answers leave the first server
// measured idle for longer between the steps of a scrape, which costs that
// server more wake-ups. So the same exchanges go first, and every server
// measured meets the same ZooKeeper.
void WarmZookeeperUp(const std::function<void()>& direct, const std::string& what) {
  bench::Say(std::to_string(kZookeeperWarmup) + " direct " + what + " to warm ZooKeeper up");
  for (int i = 0; i < kZookeeperWarmup; i++) direct();
}

struct LoadCpu {
  double user_us = 0, system_us = 0, requests = 0, took = 0;
  std::string latency;  // wrk's median, 99th percentile and longest
};

// wrk's scrapes of 127.0.0.1:PORT over that many connections for that long,
// and the CPU per scrape of the process `pid` that serves them.
LoadCpu UnderLoad(pid_t pid, uint16_t port, int connections, int seconds) {
  // wrk's own time-out (2 s) is shorter than a scrape may take (5 s for each
  // exchange); and ZooKeeper's listen backlog (50) drops connects under this
  // load now and then, which the kernel sends again after 1 s, then 2 s.
  const std::string command = "wrk --latency --timeout 12s -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                              "s -H 'Accept: " + bench::kPrometheusAccept + "' -H 'Accept-Encoding: " +
                              bench::kPrometheusEncoding + "' http://127.0.0.1:" + std::to_string(port) +
                              "/metrics 2>&1";
  bench::Say("wrk: " + std::to_string(connections) + " connections for " + std::to_string(seconds) + " s on port " +
             std::to_string(port));
  const bench::CpuTicks before = bench::ProcessCpuTicks(pid);
  std::string out;
  if (FILE* wrk = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, wrk)) > 0;) out.append(buf, n);
    if (::pclose(wrk) != 0) throw Failure("wrk failed:\n" + out);
  } else {
    throw Failure("cannot run wrk");
  }
  const bench::CpuTicks after = bench::ProcessCpuTicks(pid);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+) requests in ([\d.]+)s)"))) {
    throw Failure("no request count in wrk's output:\n" + out);
  }
  LoadCpu load;
  std::smatch p50, p99, most;
  if (std::regex_search(out, p50, std::regex(R"(\n +50% +(\S+))")) &&
      std::regex_search(out, p99, std::regex(R"(\n +99% +(\S+))")) &&
      std::regex_search(out, most, std::regex(R"(Latency +\S+ +\S+ +(\S+))"))) {
    load.latency = "latency median " + p50[1].str() + ", 99th percentile " + p99[1].str() + ", most " + most[1].str();
  }
  load.requests = std::stod(m[1].str());
  load.took = std::stod(m[2].str());
  if (load.requests < 1) throw Failure("wrk made no request:\n" + out);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    throw Failure("wrk saw bad answers or errors:\n" + out);
  }
  const double tick_us = 1e6 / static_cast<double>(bench::TicksPerSecond());
  load.user_us = static_cast<double>(after.user - before.user) * tick_us / load.requests;
  load.system_us = static_cast<double>(after.system - before.system) * tick_us / load.requests;
  return load;
}

void MeasureLoad(int connections, int seconds) {
  auto zookeeper = bench::StartSandboxedZookeeper();
  WarmZookeeperUp([port = zookeeper->port()] { bench::DirectMntrSrst(port); }, "mntr + srst pairs");
  auto service = ServiceAtLevel("info");
  {
    http::testing::RawClient client(service->port());
    if (!client.connected()) throw Failure("cannot connect to the service");
    bench::WarmUp(client, kWarmupScrapes);
  }
  const int failed_before = FailureLines();
  const LoadCpu load = UnderLoad(service->pid(), service->port(), connections, seconds);
  {
    http::testing::RawClient client(service->port());
    if (!client.connected()) throw Failure("cannot connect to the service after the load");
    bench::ScrapeOnce(client, true);
  }
  std::string last_failure;
  const int failed = FailureLines(&last_failure) - failed_before;
  if (failed > 0) bench::Say("the last failure the log shows: " + last_failure);
  service->Stop();

  const std::string label = "under load (wrk, " + std::to_string(connections) + " conns): ";
  const double total = load.user_us + load.system_us;
  bench::Row(label + "service CPU per scrape", bench::Fixed(total, 1) + " us", "<= 150 us",
             std::string(total <= 150 ? "met" : "missed") + "; user " + bench::Fixed(load.user_us, 1) +
                 " + system " + bench::Fixed(load.system_us, 1) + " us; log level info");
  bench::Row(label + "scrapes a second", bench::Fixed(load.requests / load.took, 0), "",
             bench::Fixed(load.requests, 0) + " in " + bench::Fixed(load.took, 1) +
                 " s; failed exchanges in the log: " + std::to_string(failed) + "; " + load.latency);

  // For scale, the same load on the event-loop reference (the blocking one
  // serves one connection at a time): what the machine charges any server
  // of this shape for a scrape under load.
  bench::ServiceProcess reference(std::vector<std::string>{QS_REFERENCE_BINARY, "event-loop", "8082"}, 8082);
  {
    http::testing::RawClient client(reference.port());
    if (!client.connected()) throw Failure("cannot connect to the reference");
    bench::WarmUp(client, kWarmupScrapes);
  }
  const LoadCpu floor = UnderLoad(reference.pid(), reference.port(), connections, seconds);
  reference.Stop();
  bench::Row(label + "reference, event-loop: CPU per scrape", bench::Fixed(floor.user_us + floor.system_us, 1) + " us",
             "", "user " + bench::Fixed(floor.user_us, 1) + " + system " + bench::Fixed(floor.system_us, 1) + " us; " +
                     bench::Fixed(floor.requests / floor.took, 0) + " scrapes a second, " + floor.latency +
                     "; the exchanges, the file's check and gzip only");
}

// The CPU per scrape of each binary at log level info, in alternating runs.
void Compare(int rounds, int scrapes, const std::vector<std::string>& binaries) {
  auto zookeeper = bench::StartSandboxedZookeeper();
  WarmZookeeperUp([port = zookeeper->port()] { bench::DirectMntrSrst(port); }, "mntr + srst pairs");
  std::vector<std::vector<double>> figures(binaries.size());
  for (int round = 1; round <= rounds; round++) {
    for (size_t i = 0; i < binaries.size(); i++) {
      ::setenv("QS_SERVICE_BINARY", binaries[i].c_str(), 1);
      auto service = ServiceAtLevel("info");
      const CpuPerScrape cpu = Sequential(*service, scrapes, "");
      const double us = cpu.sched_us >= 0 ? cpu.sched_us : cpu.user_us + cpu.system_us;
      figures[i].push_back(us);
      bench::Row("round " + std::to_string(round) + ", " + binaries[i], bench::Fixed(us, 1) + " us", "",
                 "CPU per scrape at log level info, by schedstat; wall " + bench::Fixed(cpu.wall_us, 0) + " us");
    }
  }
  for (size_t i = 0; i < binaries.size(); i++) {
    std::vector<double> sorted = figures[i];
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (double us : figures[i]) all += (all.empty() ? "" : ", ") + bench::Fixed(us, 1);
    bench::Row("median, " + binaries[i], bench::Fixed(sorted[sorted.size() / 2], 1) + " us", "", all);
  }
}

void Measure(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--compare") {
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
    const int scrapes = argc > 3 ? std::atoi(argv[3]) : 0;
    if (argc < 5 || rounds < 1 || scrapes < 1) throw Failure("usage: scrape_cpu --compare ROUNDS SCRAPES BINARY...");
    return Compare(rounds, scrapes, std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc > 1 && std::string(argv[1]) == "--load") {
    const int connections = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 0;
    if (argc != 4 || connections < 1 || seconds < 1) throw Failure("usage: scrape_cpu --load CONNECTIONS SECONDS");
    return MeasureLoad(connections, seconds);
  }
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
  const std::string shape = std::to_string(scrapes) + " scrapes, keep-alive, Prometheus's headers, real ZooKeeper 3.8";
  WarmZookeeperUp(direct, direct_what);
  {
    auto service = ServiceAtLevel("info");
    CpuRows(label + "log level info: ", Sequential(*service, scrapes, setup ? setup->scrape_line : ""), scrapes,
            setup ? "" : "<= 200 us", shape + (setup ? ", source " + source : ""));
  }
  if (!setup) {
    auto service = ServiceAtLevel("debug");
    CpuRows("log level debug (default): ", Sequential(*service, scrapes, ""), scrapes, "", shape);
    for (const char* mode : {"blocking", "event-loop", "event-loop-ahead"}) {
      bench::ServiceProcess reference(std::vector<std::string>{QS_REFERENCE_BINARY, mode, "8082"}, 8082);
      const CpuPerScrape cpu = Sequential(reference, scrapes, "");
      bench::Row(std::string("reference, ") + mode + ": CPU per scrape", bench::Fixed(cpu.user_us + cpu.system_us, 1) + " us",
                 "", "user " + bench::Fixed(cpu.user_us, 1) + " + system " + bench::Fixed(cpu.system_us, 1) +
                         " us; the exchanges, the file's check and gzip only; wall " + bench::Fixed(cpu.wall_us, 0) + " us");
    }
  }

  bench::Say(std::to_string(scrapes) + " direct " + direct_what);
  const double client_before = bench::ThreadCpuSeconds();
  for (int i = 0; i < scrapes; i++) direct();
  const double client_us = (bench::ThreadCpuSeconds() - client_before) * 1e6 / scrapes;
  if (setup) {
    bench::Row(label + "direct, client CPU per exchange set", bench::Fixed(client_us, 1) + " us", "",
               "for scale: this program's own thread; " + setup->direct_what);
  } else {
    bench::Row("direct mntr + srst, client CPU per pair", bench::Fixed(client_us, 1) + " us", "",
               "for scale: this program's own thread, plain blocking sockets");
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_cpu", Measure, argc, argv); }
