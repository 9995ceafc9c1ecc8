// A ZooKeeper that misbehaves while scrapes keep arriving, through its
// four-letter words or through its AdminServer, each in plain text or over
// TLS (a misbehaviour then may come before, in or after the handshake):
// every scrape gets its answer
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
#include "tests/support/test_certificates.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ZkAnswer;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
const char* kValidReply = "zk_server_state\tleader\nzk_znode_count\t7\n";

// How the service reaches the fake.
enum class Way { kFourLetterWords, kAdmin, kTls, kAdminHttps };

struct FaultCase {
  const char* name;
  bool refused;               // nothing listens at the address
  std::optional<ZkAnswer> mntr;  // how the fake answers each word (or, through the AdminServer, each command)
  std::optional<ZkAnswer> srst;
  int up;                     // the zookeeper_up every scrape shows
  Way way = Way::kFourLetterWords;
  // The fake speaks no TLS where the service expects it, and answers the
  // handshake's first bytes with `mntr`.
  bool plain_fake = false;
};

constexpr Way kAdmin = Way::kAdmin;
constexpr Way kTls = Way::kTls;
constexpr Way kHttps = Way::kAdminHttps;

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
    {"admin_refuses_connections", true, {}, {}, 0, kAdmin},
    {"admin_accepts_and_hangs", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, kAdmin},
    {"admin_resets_mid_answer", false,
     ZkAnswer{ZkAnswer::Kind::kReset, ZkAnswer::Http(200, kValidMonitor).text.substr(0, 60), {}}, {}, 0, kAdmin},
    {"admin_answers_404", false, ZkAnswer::Http(404, "{}"), {}, 0, kAdmin},
    {"admin_never_stops_sending", false, ZkAnswer{ZkAnswer::Kind::kFlood, "HTTP/1.1 200 OK\r\n", {}}, {}, 0, kAdmin},
    {"admin_sends_binary_garbage", false, ZkAnswer::Reply(testsupport::Garbage(16 << 10)), {}, 0, kAdmin},
    {"admin_sends_a_body_of_seventeen_mebibytes", false, ZkAnswer::Http(200, std::string(17 << 20, ' ')), {}, 0,
     kAdmin},
    {"admin_drips_past_the_deadline", false,
     ZkAnswer{ZkAnswer::Kind::kDrip, ZkAnswer::Http(200, kValidMonitor).text, 100ms}, {}, 0, kAdmin},
    {"admin_hangs_on_the_reset", false, ZkAnswer::Http(200, kValidMonitor), ZkAnswer{ZkAnswer::Kind::kHang, "", {}},
     1, kAdmin},
    // The four-letter words over TLS.
    {"tls_hangs_in_the_handshake", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, kTls, true},
    {"tls_peer_speaks_no_tls", false, ZkAnswer::Reply(testsupport::Garbage(4 << 10)), {}, 0, kTls, true},
    {"tls_accepts_and_hangs", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, kTls},
    {"tls_resets_mid_reply", false, ZkAnswer{ZkAnswer::Kind::kReset, "zk_server_state\tleader\nzk_znode_co", {}}, {}, 0,
     kTls},
    {"tls_never_stops_sending", false, ZkAnswer{ZkAnswer::Kind::kFlood, kValidReply, {}}, {}, 0, kTls},
    {"tls_sends_binary_garbage", false, ZkAnswer::Reply(testsupport::Garbage(16 << 10)), {}, 1, kTls},
    {"tls_drips_past_the_deadline", false, ZkAnswer{ZkAnswer::Kind::kDrip, kValidReply, 200ms}, {}, 0, kTls},
    {"tls_hangs_on_the_reset", false, ZkAnswer::Reply(kValidReply), ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, 1, kTls},
    // The AdminServer over HTTPS.
    {"https_hangs_in_the_handshake", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, kHttps, true},
    {"https_peer_speaks_no_tls", false, ZkAnswer::Http(200, kValidMonitor), {}, 0, kHttps, true},
    {"https_accepts_and_hangs", false, ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {}, 0, kHttps},
    {"https_sends_binary_garbage", false, ZkAnswer::Reply(testsupport::Garbage(16 << 10)), {}, 0, kHttps},
    {"https_drips_past_the_deadline", false,
     ZkAnswer{ZkAnswer::Kind::kDrip, ZkAnswer::Http(200, kValidMonitor).text, 100ms}, {}, 0, kHttps},
};

class ZookeeperFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<testsupport::TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }
  void SetUp() override {
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    ASSERT_EQ(certificates_->error(), "");
  }

  static inline std::unique_ptr<testsupport::TestCertificates> certificates_;
};

TEST_P(ZookeeperFaultTest, EveryScrapeIsAnsweredAndNoConnectionStaysOpen) {
  const FaultCase& c = GetParam();
  const bool over_tls = c.way == Way::kTls || c.way == Way::kAdminHttps;
  std::optional<testsupport::FakeTls> fake_tls;
  if (over_tls && !c.plain_fake) fake_tls = {certificates_->File("server.pem"), certificates_->File("server.key"), ""};
  testsupport::FakeZookeeper zk(fake_tls);
  testsupport::RefusingPort refusing;
  const bool admin = c.way == Way::kAdmin || c.way == Way::kAdminHttps;
  const std::string first = admin ? "/commands/monitor" : "mntr";
  const std::string second = admin ? "/commands/stat_reset" : "srst";
  zk.Answer(c.plain_fake ? "*" : first, c.mntr.value_or(admin ? ZkAnswer::Http(200, kValidMonitor)
                                                               : ZkAnswer::Reply(kValidReply)));
  zk.Answer(second, c.srst.value_or(admin ? ZkAnswer::Http(200, kStatReset) : ZkAnswer::Reply("Server stats reset.\n")));
  const std::string target = c.refused ? refusing.address() : zk.address();
  std::string config;
  if (admin) {
    zktest::WriteZookeeperAddress(zk.address());
    config = "source: admin\nadmin_url: " + std::string(over_tls ? "https://" : "http://") + target + "/commands\n";
  } else {
    zktest::WriteZookeeperAddress(target);
  }
  if (over_tls) config += "tls:\n  enabled: " + std::string(admin ? "false" : "true") + "\n  ca_file: " + certificates_->File("ca.pem") + "\n";
  std::vector<std::string> args;
  if (!config.empty()) {
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/faults.yaml", config));
    args = {"-c", "/etc/orvan-exporter/faults.yaml"};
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
