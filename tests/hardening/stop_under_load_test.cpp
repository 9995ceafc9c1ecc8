// SIGTERM or SIGINT while many clients keep the service busy: the stop
// sequence runs once, the process exits 0 soon after the one-second grace
// period, and the log ends with its last line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/http_load.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Lines;
using testsupport::ZkAnswer;

const char* kLogFile = "/var/log/exporter.log";

TEST(StopUnderLoadTest, StopsInOrderWhileClientsKeepItBusy) {
  struct Case {
    int sig;
    const char* description;
    bool slow_zookeeper;  // scrapes still waiting for ZooKeeper at the signal
  } cases[] = {
      {SIGTERM, "terminated", false},
      {SIGINT, "interrupt", false},
      {SIGTERM, "terminated", true},
      {SIGINT, "interrupt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.description) + (c.slow_zookeeper ? ", slow ZooKeeper" : ""));
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    testsupport::FakeZookeeper zk;
    const std::string reply = "zk_server_state\tleader\nzk_znode_count\t7\n";
    zk.Answer("mntr", c.slow_zookeeper ? ZkAnswer{ZkAnswer::Kind::kDrip, reply, 40ms} : ZkAnswer::Reply(reply));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + zk.address() + "\n"));

    testsupport::Process p(QS_BINARY, {});
    ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
    // Whatever the clients get once the stop begins is not checked: only
    // that the service ends well.
    testsupport::HttpLoad load(8080, {{"/healthz", 200, ""}, {"/metrics", 200, ""}, {"/", 200, ""}, {"/favicon.ico", 200, ""}},
                               {.fresh_clients = 4, .keep_alive_clients = 8, .timeout = 10s});
    ASSERT_TRUE(load.WaitForAnswers(100, 20s)) << testsupport::Describe(load.failures());
    std::this_thread::sleep_for(200ms);

    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(c.sig);
    auto status = p.Wait(20s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    load.Stop();

    EXPECT_EQ(status.code, 0) << "signal " << status.signal << (status.timed_out ? ", killed after 20 s" : "");
    // One second of grace, then the time to log the last lines.
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(p.Stdout().ends_with("Shutting down server...")) << p.Stdout();
    EXPECT_EQ(p.Stderr().find("Sanitizer"), std::string::npos) << p.Stderr();
    auto lines = Lines(testsupport::ReadFile(kLogFile));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("]:  Exit exporter server completed")) << lines.back();
    auto count = [&](std::string_view needle) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(needle); });
    };
    EXPECT_EQ(count(std::string("]:  service received signal: ") + c.description), 1);
    EXPECT_EQ(count("]:  Stopping Server"), 1);
    EXPECT_EQ(count("]:  Server gracefully stopped") + count("]:  Server shutdown timed out"), 1);
  }
}

}  // namespace
