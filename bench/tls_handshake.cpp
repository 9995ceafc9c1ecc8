// What the TLS handshake costs in an exchange with ZooKeeper, and whether
// resuming a TLS session would save any of it. Against one real ZooKeeper
// 3.8 serving a plain client port, a TLS 1.2 secure client port (client
// certificate needed) and an HTTPS AdminServer (TLS 1.3), a bare OpenSSL
// client (bench/bare_tls.h) makes, in alternating rounds:
//   - "mntr" + "srst" over plain TCP, and over TLS with full handshakes;
//   - a handshake alone (connect, handshake, close) to the secure port and to
//     the AdminServer, full and offering the previous connection's session;
//   - one "mntr" over TLS and one GET /commands/monitor over HTTPS, full and
//     resumed.
// Per kind it prints the median wall time with its quartiles and the
// client's CPU time (its own thread), how many offered sessions the server
// really resumed (SSL_session_reused), and then, in blocks of their own,
// ZooKeeper's CPU time per full and per resumed handshake (its JVM's user +
// system time from /proc/PID/stat).
//
//   tls_handshake [ROUNDS]     (default 300; 20 warm-up rounds before)
//
// Runs in a sandbox of its own (network and mount namespaces; needs root).
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bare_tls.h"
#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "bench/proc_stats.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/test_certificates.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;

constexpr int kWarmupRounds = 20;

// ZooKeeper's JVM: the child of this process whose command is java.
pid_t ZookeeperJvm() {
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const std::string stat = testsupport::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(java)") == std::string::npos) continue;
    if (std::atoi(stat.c_str() + close + 4) == ::getpid()) found = std::atoi(entry->d_name);
  }
  if (proc) ::closedir(proc);
  if (found < 0) throw Failure("cannot find ZooKeeper's JVM among this process's children");
  return found;
}

struct Kind {
  Kind(std::string name, std::function<void()> run, bench::BareTlsClient* resumed_by = nullptr)
      : name(std::move(name)), run(std::move(run)), resumed_by(resumed_by) {}
  std::string name;
  std::function<void()> run;
  bench::BareTlsClient* resumed_by = nullptr;  // the client whose reuse is counted, when it offers sessions
  std::vector<double> wall, cpu;
  int reused = 0;
};

std::string Spread(const std::vector<double>& v, double scale, int digits) {
  return bench::Fixed(bench::Quantile(v, 0.25) * scale, digits) + " - " +
         bench::Fixed(bench::Quantile(v, 0.75) * scale, digits);
}

void Measure(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1 || argc > 2) throw Failure("usage: tls_handshake [ROUNDS]");
  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);
  testsupport::TestCertificates certificates;
  if (!certificates.error().empty()) throw Failure("certificates: " + certificates.error());
  const auto ports = zktest::FreeLoopbackPorts(3);
  if (ports.size() != 3) throw Failure("no free ports on 127.0.0.1");
  zktest::ZookeeperServer::Options options;
  options.port = ports[0];
  options.secure_port = ports[1];
  options.admin_port = ports[2];
  options.admin_https = true;
  options.tls_dir = certificates.dir();
  bench::Say("starting ZooKeeper 3.8 with a TLS client port and an HTTPS AdminServer");
  zktest::ZookeeperServer zookeeper(options);
  std::string error;
  if (!zookeeper.WaitForMode("standalone", std::chrono::seconds(60), &error)) {
    throw Failure("ZooKeeper did not start: " + error + "\n" + zookeeper.Log());
  }
  const uint16_t plain = ports[0], secure = ports[1], admin = ports[2];
  const std::string monitor =
      "GET /commands/monitor HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(admin) + "\r\nConnection: close\r\n\r\n";

  const std::string ca = certificates.File("ca.pem");
  bench::BareTlsClient words_full(ca, certificates.File("client.pem"), certificates.File("client.key"));
  bench::BareTlsClient words_resumed(ca, certificates.File("client.pem"), certificates.File("client.key"));
  bench::BareTlsClient admin_full(ca, "", "");
  bench::BareTlsClient admin_resumed(ca, "", "");
  words_resumed.set_resume(true);
  admin_resumed.set_resume(true);

  auto check = [](const std::string& answer, const char* text) {
    if (answer.find(text) == std::string::npos) throw Failure("unexpected answer:\n" + answer);
  };
  std::vector<Kind> kinds = {
      {"plain mntr + srst", [&] { bench::DirectMntrSrst(plain); }},
      {"TLS mntr + srst, full handshakes",
       [&] {
         check(words_full.Exchange(secure, "mntr"), "zk_server_state");
         check(words_full.Exchange(secure, "srst"), "reset");
       }},
      {"secure port: handshake alone, full", [&] { words_full.HandshakeOnly(secure); }},
      {"secure port: handshake alone, resumed", [&] { words_resumed.HandshakeOnly(secure); }, &words_resumed},
      {"secure port: TLS mntr, full", [&] { check(words_full.Exchange(secure, "mntr"), "zk_server_state"); }},
      {"secure port: TLS mntr, resumed", [&] { check(words_resumed.Exchange(secure, "mntr"), "zk_server_state"); },
       &words_resumed},
      {"AdminServer: handshake alone, full", [&] { admin_full.HandshakeOnly(admin); }},
      {"AdminServer: handshake alone, resumed", [&] { admin_resumed.HandshakeOnly(admin); }, &admin_resumed},
      {"AdminServer: HTTPS GET monitor, full", [&] { check(admin_full.Exchange(admin, monitor), "server_state"); }},
      {"AdminServer: HTTPS GET monitor, resumed", [&] { check(admin_resumed.Exchange(admin, monitor), "server_state"); },
       &admin_resumed},
  };

  bench::Say("warming up, then " + std::to_string(rounds) + " rounds of " + std::to_string(kinds.size()) + " kinds");
  for (int i = -kWarmupRounds; i < rounds; i++) {
    for (Kind& kind : kinds) {
      bench::ThrowIfStopped();
      const double c0 = bench::ThreadCpuSeconds();
      const auto t0 = Clock::now();
      kind.run();
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double cpu = bench::ThreadCpuSeconds() - c0;
      if (i < 0) continue;
      kind.wall.push_back(wall);
      kind.cpu.push_back(cpu);
      if (kind.resumed_by != nullptr && kind.resumed_by->reused()) kind.reused++;
    }
  }

  const std::string shape = std::to_string(rounds) + " alternating rounds";
  for (const Kind& kind : kinds) {
    std::string note = "quartiles " + Spread(kind.wall, 1e6, 0) + " us; client CPU " +
                       bench::Fixed(bench::Median(kind.cpu) * 1e6, 0) + " us (quartiles " + Spread(kind.cpu, 1e6, 0) +
                       ")";
    if (kind.resumed_by != nullptr) {
      note += "; resumed " + std::to_string(kind.reused) + " of " + std::to_string(rounds);
    }
    bench::Row(kind.name + ", median", bench::Fixed(bench::Median(kind.wall) * 1e6, 0) + " us", "", note);
  }
  bench::Row("TLS mntr + srst / plain, median of medians",
             bench::Fixed(bench::Median(kinds[1].wall) / bench::Median(kinds[0].wall), 2), "", shape);

  // ZooKeeper's own CPU per handshake, from its JVM's ticks over blocks of each kind.
  const pid_t jvm = ZookeeperJvm();
  const double tick_us = 1e6 / static_cast<double>(bench::TicksPerSecond());
  const int block = std::max(rounds * 2, 400);
  for (const size_t k : {size_t{2}, size_t{3}, size_t{6}, size_t{7}}) {
    bench::Say(std::to_string(block) + " x " + kinds[k].name + " for ZooKeeper's CPU");
    const bench::CpuTicks before = bench::ProcessCpuTicks(jvm);
    for (int i = 0; i < block; i++) {
      bench::ThrowIfStopped();
      kinds[k].run();
    }
    const bench::CpuTicks after = bench::ProcessCpuTicks(jvm);
    const double us = static_cast<double>(after.user + after.system - before.user - before.system) * tick_us / block;
    bench::Row(kinds[k].name + ": ZooKeeper CPU", bench::Fixed(us, 0) + " us", "",
               "its JVM's user + system over " + std::to_string(block) + " in a row (GC and timers included)");
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("tls_handshake", Measure, argc, argv); }
