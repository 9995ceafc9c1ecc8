// A ZooKeeper that misbehaves while scrapes keep arriving, through its
// four-letter words or through its AdminServer: every scrape gets its answer
// within the two five-second exchanges, a failed collection shows as
// zookeeper_up 0, the other routes keep answering, and afterwards no
// connection is left open on either side.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/http_load.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/proc_stats.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ZkAnswer;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
const char* kValidReply = "zk_server_state\tleader\nzk_znode_count\t7\n";

struct FaultCase {
  const char* name;
  bool refused;               // nothing listens at the address
  std::optional<ZkAnswer> mntr;  // how the fake answers each word (or, through the AdminServer, each command)
  std::optional<ZkAnswer> srst;
  int up;                     // the zookeeper_up every scrape shows
  bool admin = false;         // collect through the AdminServer
};

const std::string kValidMonitor = R"({"server_state" : "leader", "znode_count" : 7})";
const std::string kStatReset = R"({"command" : "stat_reset", "error" : null})";

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Misbehaviour by misbehaviour; the ones that pass the deadline make each
// scrape wait five seconds.
const FaultCase kCases[] = {
    {"refuses_connections", true, {}, {}, 0},
    {"accepts_and_hangs", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0},
    {"resets_mid_reply", false, ZkAnswer{ZkAnswer::Kind::kReset, "zk_server_state\tleader\nzk_znode_co", {}}, {}, 0},
    {"sends_a_line_of_one_mebibyte", false, ZkAnswer::Reply(std::string(1 << 20, 'x') + "\n"), {}, 0},
    {"never_stops_sending", false, ZkAnswer{ZkAnswer::Kind::kFlood, kValidReply, {}}, {}, 0},
    {"closes_without_a_reply", false, ZkAnswer::Reply(""), ZkAnswer::Reply(""), 1},
    // Noise in short lines is a reply without a usable pair: all zeros, and up.
    {"sends_binary_garbage", false, ZkAnswer::Reply(testsupport::Garbage(16 << 10)), {}, 1},
    {"drips_past_the_deadline", false, ZkAnswer{ZkAnswer::Kind::kDrip, kValidReply, 200ms}, {}, 0},
    {"drips_within_the_deadline", false, ZkAnswer{ZkAnswer::Kind::kDrip, kValidReply, 40ms}, {}, 1},
    {"hangs_on_the_reset", false, ZkAnswer::Reply(kValidReply), ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, 1},
    // The same through the AdminServer.
    {"admin_refuses_connections", true, {}, {}, 0, true},
    {"admin_accepts_and_hangs", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, true},
    {"admin_resets_mid_answer", false,
     ZkAnswer{ZkAnswer::Kind::kReset, ZkAnswer::Http(200, kValidMonitor).text.substr(0, 60), {}}, {}, 0, true},
    {"admin_answers_404", false, ZkAnswer::Http(404, "{}"), {}, 0, true},
    {"admin_never_stops_sending", false, ZkAnswer{ZkAnswer::Kind::kFlood, "HTTP/1.1 200 OK\r\n", {}}, {}, 0, true},
    {"admin_sends_binary_garbage", false, ZkAnswer::Reply(testsupport::Garbage(16 << 10)), {}, 0, true},
    {"admin_sends_a_body_of_seventeen_mebibytes", false, ZkAnswer::Http(200, std::string(17 << 20, ' ')), {}, 0,
     true},
    {"admin_drips_past_the_deadline", false,
     ZkAnswer{ZkAnswer::Kind::kDrip, ZkAnswer::Http(200, kValidMonitor).text, 100ms}, {}, 0, true},
    {"admin_hangs_on_the_reset", false, ZkAnswer::Http(200, kValidMonitor), ZkAnswer{ZkAnswer::Kind::kHang, "", {}},
     1, true},
};

class ZookeeperFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }
};

TEST_P(ZookeeperFaultTest, EveryScrapeIsAnsweredAndNoConnectionStaysOpen) {
  const FaultCase& c = GetParam();
  testsupport::FakeZookeeper zk;
  testsupport::RefusingPort refusing;
  std::vector<std::string> args;
  if (c.admin) {
    zk.Answer("/commands/monitor", c.mntr.value_or(ZkAnswer::Http(200, kValidMonitor)));
    zk.Answer("/commands/stat_reset", c.srst.value_or(ZkAnswer::Http(200, kStatReset)));
    zktest::WriteZookeeperAddress(zk.address());
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/admin.yaml",
                                       "source: admin\nadmin_url: http://" +
                                           (c.refused ? refusing.address() : zk.address()) + "/commands\n"));
    args = {"-c", "/etc/orvan-exporter/admin.yaml"};
  } else {
    zk.Answer("mntr", c.mntr.value_or(ZkAnswer::Reply(kValidReply)));
    zk.Answer("srst", c.srst.value_or(ZkAnswer::Reply("Server stats reset.\n")));
    zktest::WriteZookeeperAddress(c.refused ? refusing.address() : zk.address());
  }

  zktest::Service service(args);
  ASSERT_TRUE(service.ok()) << service.Stderr();
  ASSERT_TRUE(http::testing::Get(8080, "/healthz"));
  const int baseline_fds = testsupport::SettledFdCount(service.pid());

  const std::string up = "\nzookeeper_up " + std::to_string(c.up) + "\n";
  testsupport::HttpLoad load(8080, {{"/metrics", 200, up}, {"/healthz", 200, kHealthz}, {"/metrics", 200, up}},
                             {.fresh_clients = 3, .keep_alive_clients = 2, .timeout = 20s});
  std::this_thread::sleep_for(3s);
  // /healthz answers while the scrapes wait for ZooKeeper.
  for (int i = 0; i < 3; i++) {
    auto r = http::testing::Get(8080, "/healthz");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body, kHealthz);
  }
  load.Stop();
  EXPECT_EQ(load.failed(), 0) << testsupport::Describe(load.failures());
  EXPECT_GT(load.answered(), 0);
  // One five-second deadline per exchange, two exchanges per scrape.
  EXPECT_LT(load.longest(), 11s);

  EXPECT_EQ(testsupport::WaitForFdCount(service.pid(), baseline_fds, 5s), baseline_fds);
  for (auto deadline = std::chrono::steady_clock::now() + 5s; zk.Open() > 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(zk.Open(), 0) << "connections the service left open at the fake";
  if (!c.refused) {
    EXPECT_GT(zk.Accepted(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ZookeeperFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
