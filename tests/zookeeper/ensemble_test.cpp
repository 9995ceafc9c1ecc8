// The service against a real three-server ZooKeeper 3.8 ensemble on
// loopback: scraping each member in turn (the address file is read again on
// every scrape) shows one leader and two followers, and so do probes of the
// three members through one service; then, with the leader stopped, a follower seen through the election serves no figure that
// ZooKeeper did not report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace zktest {
namespace {

class EnsembleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (error_.empty()) ensemble_ = ZookeeperEnsemble::Start(&error_);
  }
  static void TearDownTestSuite() { ensemble_.reset(); }

  void SetUp() override { ASSERT_TRUE(ensemble_) << error_; }
  void TearDown() override {
    if (HasFailure() && ensemble_) {
      for (const auto& m : ensemble_->members()) std::cerr << m->Log();
    }
  }

  static inline std::unique_ptr<ZookeeperEnsemble> ensemble_;
  static inline std::string error_;
};

TEST_F(EnsembleTest, ScrapesOfTheMembersShowOneLeaderAndTwoFollowers) {
  Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();

  const std::string states[] = {"standalone", "leader", "follower", "unknown"};
  std::vector<std::string> seen;
  for (const auto& member : ensemble_->members()) {
    SCOPED_TRACE(member->address());
    WriteZookeeperAddress(member->address());
    Exposition e = service.Scrape();
    EXPECT_EQ(e.Value("zookeeper_up"), 1);
    EXPECT_EQ(e.types.size(), 18u);
    // Exactly one state sample, whose label agrees with its value and with
    // what the member says of itself.
    std::vector<std::string> state_samples;
    for (const auto& s : states) {
      std::string sample = "zookeeper_server_state{state=\"" + s + "\"}";
      if (e.samples.count(sample)) state_samples.push_back(s);
    }
    ASSERT_EQ(state_samples.size(), 1u);
    const std::string& state = state_samples[0];
    EXPECT_EQ(state, member->Mode());
    EXPECT_EQ(e.Value("zookeeper_server_state{state=\"" + state + "\"}"), state == "leader" ? 2 : 3);
    if (state == "leader") {
      // Both followers synchronised before they began to serve. ZooKeeper
      // 3.8 counts them as zk_learners.
      EXPECT_EQ(e.Value("zookeeper_synced_followers"), 2);
      EXPECT_EQ(e.Value("zookeeper_followers"), 2);
    } else {
      EXPECT_EQ(e.Value("zookeeper_synced_followers"), 0);
      EXPECT_EQ(e.Value("zookeeper_followers"), 0);
    }
    seen.push_back(state);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"follower", "follower", "leader"}));
}

// One service probes every member through /probe, the address file naming
// none of them: the leader with its two followers, and two followers.
TEST_F(EnsembleTest, OneServiceProbesEveryMember) {
  std::string config = "zookeeper_uri: 127.0.0.1:1\nprobe_targets:\n";
  for (const auto& member : ensemble_->members()) config += "  - " + member->address() + "\n";
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", config));
  Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();

  std::vector<std::string> seen;
  for (const auto& member : ensemble_->members()) {
    SCOPED_TRACE(member->address());
    Exposition e = service.Probe(member->address());
    EXPECT_EQ(e.Value("zookeeper_up"), 1);
    EXPECT_EQ(e.types.size(), 18u);
    const std::string mode = member->Mode();
    EXPECT_EQ(e.Value("zookeeper_server_state{state=\"" + mode + "\"}"), mode == "leader" ? 2 : 3);
    if (mode == "leader") {
      EXPECT_EQ(e.Value("zookeeper_followers"), 2);
      EXPECT_EQ(e.Value("zookeeper_synced_followers"), 2);
    }
    seen.push_back(mode);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"follower", "follower", "leader"}));
  // The metrics path still serves the address file's server, which is down.
  EXPECT_EQ(service.Scrape().samples, (std::map<std::string, std::string>{{"zookeeper_up", "0"}}));
}

// Stops the leader, so it runs last. While the other two elect a new leader
// they answer every word with "This ZooKeeper instance is not currently
// serving requests": the scrapes of a follower then show zookeeper_up 1 and
// the state "unknown" alone, never zeros for figures ZooKeeper did not give.
TEST_F(EnsembleTest, AFollowerSeenThroughAnElectionServesNoMadeUpFigures) {
  Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();
  ZookeeperServer* leader = nullptr;
  ZookeeperServer* follower = nullptr;
  for (const auto& member : ensemble_->members()) {
    const std::string mode = member->Mode();
    if (mode == "leader") leader = member.get();
    if (mode == "follower" && !follower) follower = member.get();
  }
  ASSERT_TRUE(leader && follower);
  WriteZookeeperAddress(follower->address());
  ASSERT_EQ(service.Scrape().types.size(), 18u);

  leader->Stop(/*abrupt=*/true);
  int not_serving = 0, full = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until the follower serves again: as the new leader or under it.
  while (std::chrono::steady_clock::now() < deadline) {
    Exposition e = service.Scrape();
    ASSERT_EQ(e.Value("zookeeper_up"), 1);
    if (e.types.size() == 18u) {
      full++;
      if (not_serving > 0) break;
      continue;
    }
    EXPECT_EQ(e.samples, (std::map<std::string, std::string>{{"zookeeper_up", "1"},
                                                              {"zookeeper_server_state{state=\"unknown\"}", "0"}}));
    not_serving++;
  }
  EXPECT_GT(not_serving, 0) << "no scrape fell within the election";
  const std::string mode = follower->Mode();
  EXPECT_TRUE(mode == "leader" || mode == "follower") << mode;
}

}  // namespace
}  // namespace zktest
