// promtool's lint over what the service really serves, the eighteen families
// alone and with every key of ZooKeeper's reply: only the findings that the
// fixed family names bring may appear.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <utility>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

// The family names are fixed; these are the findings they bring.
const std::set<std::string> kKnownFindings = {
    "zookeeper_packets_received counter metrics should have \"_total\" suffix",
    "zookeeper_packets_sent counter metrics should have \"_total\" suffix",
    "zookeeper_max_file_descriptor_count counter metrics should have \"_total\" suffix",
    "zookeeper_max_file_descriptor_count non-histogram and non-summary metrics should not have \"_count\" suffix",
    "zookeeper_open_file_descriptor_count non-histogram and non-summary metrics should not have \"_count\" suffix",
    "zookeeper_znode_count non-histogram and non-summary metrics should not have \"_count\" suffix",
    "zookeeper_watch_count non-histogram and non-summary metrics should not have \"_count\" suffix",
    "zookeeper_ephemerals_count non-histogram and non-summary metrics should not have \"_count\" suffix",
};

// Each round gives a fresh service its own fake ZooKeeper, takes one scrape and hands the saved
// body to promtool. The check goes one way: a finding outside the list fails the test, while a
// listed finding that stays away does not.
TEST(PromtoolTest, ChecksTheServedTextWithOnlyKnownFindings) {
  ASSERT_EQ(testsupport::EnterSandbox(), "");
  // Naming std::pair once gives the list its element type; the bare braces after it could not be
  // deduced alone.
  for (const auto& [fixture, all_keys] : {std::pair{"standalone", false}, {"leader", false}, {"standalone", true},
                                          {"leader", true}, {"follower", true}}) {
    testsupport::FakeZookeeper zk;
    zk.Answer("mntr", testsupport::ZkAnswer::Reply(testsupport::ZookeeperFixture(fixture)));
    zk.Answer("srst", testsupport::ZkAnswer::Reply("Server stats reset.\n"));
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml",
                                       "zookeeper_uri: " + zk.address() + "\nall_keys: " + (all_keys ? "true" : "false") +
                                           "\n"));
    testsupport::Process service(QS_BINARY, {});
    ASSERT_TRUE(http::testing::WaitForListener(8080)) << service.Stderr();
    auto r = http::testing::Get(8080, "/metrics");
    ASSERT_TRUE(r);
    // A body with few families would pass the lint with little checked, so the round goes on only
    // when the scrape reports ZooKeeper as up.
    ASSERT_NE(r->body.find("zookeeper_up 1\n"), std::string::npos) << r->body;
    // The service must be gone before the next round: the port is the same each time, and an old
    // listener would satisfy WaitForListener.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait().code, 0);

    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/metrics.txt", r->body));
    // The shell is needed for the redirection, as promtool reads the metrics from its standard
    // input.
    testsupport::Process promtool("/bin/sh", {"-c", "promtool check metrics < /etc/orvan-exporter/metrics.txt"});
    auto status = promtool.Wait();
    // 0: clean; 3: lint findings only. Anything else is a broken exposition.
    EXPECT_TRUE(status.code == 0 || status.code == 3) << status.code << promtool.Stderr();
    // Both streams are searched, so a finding counts wherever promtool prints it. A line must
    // equal a listed one in full.
    for (const auto& line : testsupport::Lines(promtool.Stderr() + promtool.Stdout())) {
      if (line.empty()) continue;
      EXPECT_TRUE(kKnownFindings.count(line)) << fixture << (all_keys ? " with all keys" : "")
                                              << ": unexpected finding: " << line;
    }
  }
}

}  // namespace
