// Probes at a steady rate: one service probing the three members of a real
// ZooKeeper 3.8 ensemble on loopback through GET /probe?target=..., RATE
// probes a second in turn for SECONDS seconds, on one keep-alive
// connection. Every answer is checked (200, zookeeper_up 1, and the state
// the member reports to "srvr": one leader, two followers), and the
// service's CPU time, thread count and resident size are read at the start,
// halfway and at the end; then, for scale, the same rate of scrapes of the
// metrics path (the first member in the address file) and the service's CPU
// per scrape. Prints rows for bench/scrape.sh.
//
//   probe_load [RATE [SECONDS]]   (50, 60)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root).
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/proc_stats.h"
#include "bench/service_process.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;

struct Reading {
  double cpu_seconds = 0;
  int threads = 0;
  int64_t resident_kib = 0;
};

Reading Read(pid_t pid) {
  const bench::CpuTicks t = bench::ProcessCpuTicks(pid);
  return {static_cast<double>(t.user + t.system) / static_cast<double>(bench::TicksPerSecond()),
          bench::ThreadCount(pid), bench::ResidentKiB(pid)};
}

void Measure(int argc, char** argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 50;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (rate <= 0 || seconds <= 0) throw Failure("usage: probe_load [RATE [SECONDS]]");
  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);

  bench::Say("starting a three-server ZooKeeper 3.8 ensemble");
  std::string error;
  auto ensemble = zktest::ZookeeperEnsemble::Start(&error);
  if (!ensemble) throw Failure("the ensemble did not start: " + error);
  std::vector<std::string> targets;
  std::map<std::string, std::string> state_of;  // target -> "leader" or "follower"
  std::string config = "log:\n  level: info\nzookeeper_uri: " + ensemble->members()[0]->address() + "\nprobe_targets:\n";
  for (const auto& member : ensemble->members()) {
    targets.push_back(member->address());
    state_of[member->address()] = member->Mode();
    config += "  - " + member->address() + "\n";
  }
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", config)) throw Failure("cannot write the config");
  bench::ServiceProcess service;
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");

  auto probe = [&](const std::string& target) {
    const std::string path = target.empty() ? "/metrics" : "/probe?target=" + target;
    if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      throw Failure("sending a probe failed");
    }
    auto answer = client.Read();
    if (!answer) throw Failure("no answer to a probe of " + target);
    const std::string& state = state_of[target.empty() ? targets[0] : target];
    return answer->status == 200 && answer->body.find("\nzookeeper_up 1\n") != std::string::npos &&
           answer->body.find("zookeeper_server_state{state=\"" + state + "\"}") != std::string::npos;
  };
  for (int i = 0; i < 30; i++) probe(targets[i % targets.size()]);  // warm-up

  bench::Say("probing at " + std::to_string(rate) + " a second for " + std::to_string(seconds) + " s");
  const Reading start = Read(service.pid());
  Reading middle;
  const int total = rate * seconds;
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
  const auto began = Clock::now();
  int right = 0;
  for (int i = 0; i < total; i++) {
    bench::ThrowIfStopped();
    std::this_thread::sleep_until(began + interval * i);
    right += probe(targets[static_cast<size_t>(i) % targets.size()]);
    if (i == total / 2) middle = Read(service.pid());
  }
  const double took = std::chrono::duration<double>(Clock::now() - began).count();
  const Reading end = Read(service.pid());

  // The metrics path at the same rate, for scale.
  const int scrapes = total / 2;
  const Reading scrapes_start = Read(service.pid());
  const auto scrapes_began = Clock::now();
  int scrapes_right = 0;
  for (int i = 0; i < scrapes; i++) {
    bench::ThrowIfStopped();
    std::this_thread::sleep_until(scrapes_began + interval * i);
    scrapes_right += probe("");
  }
  const Reading scrapes_end = Read(service.pid());
  service.Stop();

  bench::Row("probes answered right", std::to_string(right) + " of " + std::to_string(total), "all",
             "3 targets in turn, " + bench::Fixed(total / took, 1) + " a second achieved");
  bench::Row("service CPU per probe", bench::Fixed((end.cpu_seconds - start.cpu_seconds) / total * 1e6, 0) + " us",
             "", "user + system, whole process; log level info");
  bench::Row("service threads: start / middle / end",
             std::to_string(start.threads) + " / " + std::to_string(middle.threads) + " / " +
                 std::to_string(end.threads),
             "flat", "");
  bench::Row("service resident size: start / middle / end",
             bench::Fixed(start.resident_kib / 1024.0, 1) + " / " + bench::Fixed(middle.resident_kib / 1024.0, 1) +
                 " / " + bench::Fixed(end.resident_kib / 1024.0, 1) + " MiB",
             "flat", "");
  bench::Row("for scale: service CPU per scrape of /metrics",
             bench::Fixed((scrapes_end.cpu_seconds - scrapes_start.cpu_seconds) / scrapes * 1e6, 0) + " us", "",
             "the same rate, " + std::to_string(scrapes_right) + " of " + std::to_string(scrapes) + " right");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("probe_load", Measure, argc, argv); }
