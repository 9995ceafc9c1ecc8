// The service against one real standalone ZooKeeper 3.8: what a scrape shows,
// and that each successful scrape resets the server's statistics with "srst".
// One server serves every case of this program.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace zktest {
namespace {

class StandaloneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (error_.empty()) zookeeper_ = StartStandalone("mntr,srst,srvr", &error_);
  }
  static void TearDownTestSuite() { zookeeper_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(zookeeper_) << error_;
    WriteZookeeperAddress(zookeeper_->address());
    service_ = std::make_unique<Service>();
    ASSERT_TRUE(service_->ok()) << service_->Stderr();
  }
  void TearDown() override {
    service_.reset();
    if (HasFailure() && zookeeper_) std::cerr << zookeeper_->Log();
  }

  std::string Mntr() {
    auto reply = FourLetterWord(zookeeper_->port(), "mntr");
    EXPECT_TRUE(reply) << "no reply to a direct mntr";
    return reply.value_or("");
  }

  static inline std::unique_ptr<ZookeeperServer> zookeeper_;
  static inline std::string error_;
  std::unique_ptr<Service> service_;
};

TEST_F(StandaloneTest, ScrapeShowsTheEighteenFamiliesWithTheirTypes) {
  Exposition e = service_->Scrape();

  EXPECT_EQ(e.types, ServedFamilies());
  EXPECT_EQ(e.helps.size(), 18u);
  EXPECT_EQ(e.samples.size(), 18u);  // one sample per family

  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_server_state{state="standalone"})"), 1);

  // Figures that stay put between two reads match what the server itself
  // reports; an idle standalone server has no followers.
  std::string mntr = Mntr();
  const struct {
    const char* sample;
    const char* key;
  } same[] = {
      {"zookeeper_znode_count", "zk_znode_count"},
      {"zookeeper_watch_count", "zk_watch_count"},
      {"zookeeper_ephemerals_count", "zk_ephemerals_count"},
      {"zookeeper_approximate_data_size", "zk_approximate_data_size"},
      {"zookeeper_max_file_descriptor_count", "zk_max_file_descriptor_count"},
      {"zookeeper_outstanding_requests", "zk_outstanding_requests"},
  };
  for (const auto& s : same) EXPECT_EQ(e.Value(s.sample), MntrNumber(mntr, s.key)) << s.sample;
  EXPECT_GE(e.Value("zookeeper_znode_count"), 4);  // "/", "/zookeeper" and its children
  EXPECT_GT(e.Value("zookeeper_max_file_descriptor_count"), 0);
  EXPECT_GT(e.Value("zookeeper_open_file_descriptor_count"), 0);
  EXPECT_GE(e.Value("zookeeper_num_alive_connections"), 1);  // the service's own
  for (const char* zero : {"zookeeper_followers", "zookeeper_synced_followers", "zookeeper_pending_syncs"}) {
    EXPECT_EQ(e.Value(zero), 0) << zero;
  }
}

// In ZooKeeper 3.8 every four-letter word counts as one packet received (and
// its answer as sent), and "srst" zeroes the packet counts and the request
// latencies. So a burst of words raises the counts, and after one scrape
// (mntr, then srst) only the words since the reset are left.
TEST_F(StandaloneTest, EachScrapeResetsTheServersStatistics) {
  constexpr int kBurst = 20;
  const double start = MntrNumber(Mntr(), "zk_packets_received");
  for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(zookeeper_->port(), "srvr")) << i;
  std::string before = Mntr();
  const double received_before = MntrNumber(before, "zk_packets_received");
  EXPECT_GE(received_before, start + kBurst);
  EXPECT_GE(MntrNumber(before, "zk_packets_sent"), kBurst);

  size_t log_offset = LogSize();
  Exposition first = service_->Scrape();
  ASSERT_EQ(first.Value("zookeeper_up"), 1);
  // The scrape read the counts before it reset them: its own mntr came on top.
  EXPECT_GE(first.Value("zookeeper_packets_received"), received_before + 1);
  EXPECT_GE(first.Value("zookeeper_packets_sent"), kBurst);
  int resets = 0;
  for (const auto& line : LogLinesSince(log_offset)) {
    if (line.find("Resetting Zookeeper statistics") != std::string::npos) resets++;
    EXPECT_EQ(line.find("Failed to reset statistics"), std::string::npos) << line;
  }
  EXPECT_EQ(resets, 1);

  // Only the reset's answer and this mntr are counted now.
  std::string after = Mntr();
  EXPECT_LE(MntrNumber(after, "zk_packets_received"), 2) << after;
  EXPECT_LE(MntrNumber(after, "zk_packets_sent"), 3) << after;
  for (const char* latency : {"zk_min_latency", "zk_avg_latency", "zk_max_latency"}) {
    EXPECT_EQ(MntrNumber(after, latency), 0) << latency;
  }

  // The next scrape sees the counts as they were left by the previous one.
  Exposition second = service_->Scrape();
  EXPECT_EQ(second.Value("zookeeper_up"), 1);
  EXPECT_LE(second.Value("zookeeper_packets_received"), 4);
  EXPECT_LE(second.Value("zookeeper_packets_sent"), 5);
}

}  // namespace
}  // namespace zktest
