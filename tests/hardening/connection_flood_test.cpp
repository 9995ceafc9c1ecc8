// 10,000 idle keep-alive connections and 1,000 that send their request
// headers one byte at a time, held at once: other clients still get right
// answers, the held connections stay usable, and once they close the
// service's descriptors and threads are back where they were. The service
// starts with the soft open-file limit most systems give (1024) and must
// raise it itself. Its memory is printed for the record, not judged.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/proc_stats.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using testsupport::ZkAnswer;

constexpr int kIdle = 10000;
constexpr int kSlow = 1000;
const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
const char* kHealthzRequest = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";

std::string Limits(pid_t pid) {
  for (const auto& line : testsupport::Lines(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/limits"))) {
    if (line.starts_with("Max open files")) return line;
  }
  return "";
}

std::string Figures(const testsupport::ProcStats& s) {
  return std::to_string(s.rss_kib / 1024) + " MiB resident, " + std::to_string(s.threads) + " threads, " +
         std::to_string(s.fds) + " descriptors";
}

// Sends the start of a /healthz request, then one more byte of an endless
// header to every connection in turn, until stopped.
class SlowHeaders {
 public:
  explicit SlowHeaders(std::vector<std::unique_ptr<RawClient>>& conns) : conns_(conns) {
    for (auto& c : conns_) EXPECT_TRUE(c->Send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& c : conns_) {
          if (c->Send("a")) bytes_++;
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~SlowHeaders() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t bytes() const { return bytes_; }

 private:
  std::vector<std::unique_ptr<RawClient>>& conns_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::thread thread_;
};

TEST(ConnectionFloodTest, OtherClientsAreServedWhileManyConnectionsAreHeld) {
  ASSERT_EQ(testsupport::EnterSandbox(), "");
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlim_t hard = lim.rlim_max;
  ASSERT_GE(hard, static_cast<rlim_t>(kIdle + kSlow + 256)) << "the hard open-file limit is too low for this test";
  ASSERT_EQ(testsupport::SetOpenFileLimit(1024, hard), "");
  testsupport::FakeZookeeper zk;
  zk.Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\nzk_znode_count\t7\n"));
  zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
  zktest::WriteZookeeperAddress(zk.address());
  zktest::Service service;
  // The test's own connections need the room too.
  ASSERT_EQ(testsupport::SetOpenFileLimit(hard, hard), "");
  ASSERT_TRUE(service.ok()) << service.Stderr();
  const pid_t pid = service.pid();
  ASSERT_NE(http::testing::Get(8080, "/metrics")->body.find("\nzookeeper_up 1\n"), std::string::npos);
  auto idle = testsupport::ReadProcStats(pid);
  ASSERT_TRUE(idle.ok());
  idle.fds = testsupport::SettledFdCount(pid);

  std::vector<std::unique_ptr<RawClient>> keep_alive;
  for (int i = 0; i < kIdle; i++) {
    auto c = std::make_unique<RawClient>(8080);
    auto r = c->connected() && c->Send(kHealthzRequest) ? c->Read() : std::nullopt;
    ASSERT_TRUE(r && r->body == kHealthz)
        << "keep-alive connection #" << i + 1 << " got no answer; the service holds " << testsupport::OpenFdCount(pid)
        << " descriptors, its limits: " << Limits(pid);
    keep_alive.push_back(std::move(c));
  }
  const auto with_idle = testsupport::ReadProcStats(pid);

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; i++) {
    slow.push_back(std::make_unique<RawClient>(8080));
    ASSERT_TRUE(slow.back()->connected()) << "slow connection #" << i + 1;
  }
  SlowHeaders trickle(slow);
  EXPECT_EQ(testsupport::WaitForFdCountAtLeast(pid, idle.fds + kIdle + kSlow), idle.fds + kIdle + kSlow);

  // Fresh clients, and some of the held ones, are answered meanwhile.
  for (int i = 0; i < 20; i++) {
    auto r = http::testing::Get(8080, i % 4 == 0 ? "/metrics" : "/healthz");
    ASSERT_TRUE(r) << "no answer within 10 s to request " << i;
    EXPECT_NE(r->body.find(i % 4 == 0 ? "\nzookeeper_up 1\n" : kHealthz), std::string::npos) << r->body;
  }
  for (int i = 0; i < kIdle; i += kIdle / 50) {
    ASSERT_TRUE(keep_alive[i]->Send(kHealthzRequest));
    auto r = keep_alive[i]->Read();
    ASSERT_TRUE(r) << "held connection #" << i + 1;
    EXPECT_EQ(r->body, kHealthz);
  }
  // Each slow connection sends ten bytes more, one at a time.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       trickle.bytes() < 10 * kSlow && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
  }
  const auto with_slow = testsupport::ReadProcStats(pid);
  trickle.Stop();
  EXPECT_GE(trickle.bytes(), 10 * kSlow);

  // The slow requests, once ended, are answered.
  for (auto& c : slow) ASSERT_TRUE(c->Send("\r\n\r\n"));
  for (int i = 0; i < kSlow; i++) {
    auto r = slow[i]->Read();
    ASSERT_TRUE(r) << "slow connection #" << i + 1;
    EXPECT_EQ(r->body, kHealthz);
  }
  slow.clear();
  keep_alive.clear();
  EXPECT_EQ(testsupport::WaitForFdCount(pid, idle.fds, 20s), idle.fds);
  const auto after = testsupport::ReadProcStats(pid);
  EXPECT_EQ(with_idle.threads, idle.threads);
  EXPECT_EQ(with_slow.threads, idle.threads);
  EXPECT_EQ(after.threads, idle.threads);

  std::cout << "idle:                                " << Figures(idle) << "\n"
            << "with " << kIdle << " keep-alive connections:    " << Figures(with_idle) << "\n"
            << "and " << kSlow << " slow-header connections:    " << Figures(with_slow) << "\n"
            << "all closed:                          " << Figures(after) << "\n";
  ::testing::Test::RecordProperty("rss_idle_kib", std::to_string(idle.rss_kib));
  ::testing::Test::RecordProperty("rss_keep_alive_kib", std::to_string(with_idle.rss_kib));
  ::testing::Test::RecordProperty("rss_slow_headers_kib", std::to_string(with_slow.rss_kib));
  ::testing::Test::RecordProperty("rss_closed_kib", std::to_string(after.rss_kib));
}

}  // namespace
