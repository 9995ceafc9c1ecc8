// A soak against a real ZooKeeper 3.8: several clients scrape the metrics
// path steadily, with /healthz and / mixed in, while the service's resident
// size, threads and descriptors are sampled. Once warm nothing may grow:
// threads stay put (one started late, once, is allowed: Asio starts some of
// its own, such as the resolver's, on first use, and bench/soak.sh shows when
// it happens), descriptors come back to the idle count, and the resident
// size at the end stays within a generous margin of the highest one seen in
// the first half. QS_SOAK_SECONDS sets the length (default 40); the samples
// are printed for bench/soak.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/http/test_client.h"
#include "tests/support/http_load.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/proc_stats.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
// Growth of the resident size that counts as a leak; allocators keep some
// slack, so only a clear trend is judged.
constexpr long kRssMarginKib = 8 * 1024;
// Threads beyond the idle count that do not count as growth.
constexpr int kLateThreads = 1;
// A sanitizer build of the service holds freed memory in quarantine, so its
// resident size grows by design: there only threads and descriptors are judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kJudgeRss = false;
#else
constexpr bool kJudgeRss = true;
#endif

std::chrono::seconds SoakLength() {
  const char* text = std::getenv("QS_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 40);
}

TEST(SoakTest, NothingGrowsUnderSteadyScrapes) {
  ASSERT_EQ(testsupport::EnterSandbox(), "");
  std::string error;
  auto zookeeper = zktest::StartStandalone("mntr,srst,srvr", &error);
  ASSERT_TRUE(zookeeper) << error;
  // A small rotation size, so that the log file turns over many times.
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml",
                                     "zookeeper_uri: " + zookeeper->address() + "\nlog:\n  max_size: 1MB\n"));
  zktest::Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();
  const pid_t pid = service.pid();
  ASSERT_EQ(service.Scrape().Value("zookeeper_up"), 1);
  auto idle = testsupport::ReadProcStats(pid);
  ASSERT_TRUE(idle.ok());
  idle.fds = testsupport::SettledFdCount(pid);

  const auto length = SoakLength();
  const auto warm_up = std::max<std::chrono::seconds>(5s, length / 8);
  testsupport::HttpLoad load(8080,
                             {{"/metrics", 200, "\nzookeeper_up 1\n"},
                              {"/healthz", 200, kHealthz},
                              {"/metrics", 200, "\nzookeeper_up 1\n"},
                              {"/", 200, "</html>"}},
                             {.fresh_clients = 3, .keep_alive_clients = 3, .pause = 2ms});
  std::this_thread::sleep_for(warm_up);
  std::vector<testsupport::ProcStats> samples;
  std::printf("%8s %10s %8s %6s %10s\n", "second", "rss_kib", "threads", "fds", "answers");
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < length) {
    std::this_thread::sleep_for(1s);
    samples.push_back(testsupport::ReadProcStats(pid));
    ASSERT_TRUE(samples.back().ok()) << "the service ended: " << service.Stderr();
    std::printf("%8zu %10ld %8d %6d %10lld\n", samples.size(), samples.back().rss_kib, samples.back().threads,
                samples.back().fds, static_cast<long long>(load.answered()));
  }
  load.Stop();
  EXPECT_EQ(load.failed(), 0) << testsupport::Describe(load.failures());
  const int settled_fds = testsupport::WaitForFdCount(pid, idle.fds, 10s);
  const auto after = testsupport::ReadProcStats(pid);

  ASSERT_GE(samples.size(), 4u);
  const size_t half = samples.size() / 2;
  long first_half_max = 0;
  for (size_t i = 0; i < half; i++) first_half_max = std::max(first_half_max, samples[i].rss_kib);
  long last_min = samples.back().rss_kib;
  for (size_t i = samples.size() - 3; i < samples.size(); i++) last_min = std::min(last_min, samples[i].rss_kib);
  long peak = 0;
  int peak_fds = 0;
  for (const auto& s : samples) {
    peak = std::max(peak, s.rss_kib);
    peak_fds = std::max(peak_fds, s.fds);
    EXPECT_LE(s.threads, idle.threads + kLateThreads);
  }
  std::printf("answers %lld in %llds after a %llds warm-up\n", static_cast<long long>(load.answered()),
              static_cast<long long>(length.count()), static_cast<long long>(warm_up.count()));
  std::printf("rss_kib idle %ld, first-half max %ld, peak %ld, last-three min %ld, after %ld\n", idle.rss_kib,
              first_half_max, peak, last_min, after.rss_kib);
  std::printf("threads idle %d, after %d; fds idle %d, peak %d, after %d\n", idle.threads, after.threads, idle.fds,
              peak_fds, settled_fds);

  EXPECT_EQ(settled_fds, idle.fds) << "descriptors left open after the load";
  EXPECT_LE(after.threads, idle.threads + kLateThreads);
  if (kJudgeRss) {
    EXPECT_LE(last_min, first_half_max + kRssMarginKib) << "the resident size kept growing";
  } else {
    std::printf("resident size not judged: a sanitizer build keeps freed memory\n");
  }
  EXPECT_EQ(service.Scrape().Value("zookeeper_up"), 1);
  if (HasFailure()) {
    const std::string log = zookeeper->Log();
    std::cerr << "ZooKeeper's log, the end:\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    const std::string own = testsupport::ReadFile(zktest::kServiceLog);
    std::cerr << "the service's log, the end:\n" << own.substr(own.size() > 4000 ? own.size() - 4000 : 0);
  }
}

}  // namespace
