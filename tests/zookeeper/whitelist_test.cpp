// The service against real ZooKeeper 3.8 servers whose four-letter-word
// whitelist refuses one of its two words. A refused word gets one line,
// "<word> is not executed because it is not in the whitelist.", then the
// close. Both servers serve every case of this program.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace zktest {
namespace {

class WhitelistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (!error_.empty()) return;
    // Both JVMs start side by side; then each is waited for.
    without_mntr_ = std::make_unique<ZookeeperServer>(ZookeeperServer::Options::Standalone("srst,srvr"));
    without_srst_ = std::make_unique<ZookeeperServer>(ZookeeperServer::Options::Standalone("mntr,srvr"));
    for (auto* s : {&without_mntr_, &without_srst_}) {
      if (!(*s)->WaitForMode("standalone", std::chrono::seconds(60), &error_)) {
        error_ += "\n" + (*s)->Log();
        without_mntr_.reset();
        without_srst_.reset();
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    without_mntr_.reset();
    without_srst_.reset();
  }

  void SetUp() override { ASSERT_TRUE(without_mntr_ && without_srst_) << error_; }
  void TearDown() override {
    if (!HasFailure()) return;
    for (auto* s : {without_mntr_.get(), without_srst_.get()}) {
      if (s) std::cerr << s->Log();
    }
  }

  static inline std::unique_ptr<ZookeeperServer> without_mntr_, without_srst_;
  static inline std::string error_;
};

TEST_F(WhitelistTest, RefusedMntrFailsTheScrapeWithTheRefusalAndSendsNoSrst) {
  constexpr int kBurst = 10;
  for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(without_mntr_->port(), "srvr")) << i;
  const double received_before = ReceivedSinceReset(*without_mntr_);
  ASSERT_GE(received_before, kBurst);

  WriteZookeeperAddress(without_mntr_->address());
  Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();
  size_t log_offset = LogSize();
  Exposition e = service.Scrape();
  EXPECT_EQ(e.types, (std::map<std::string, std::string>{{"zookeeper_up", "gauge"}}));
  EXPECT_EQ(e.samples, (std::map<std::string, std::string>{{"zookeeper_up", "0"}}));

  auto lines = LogLinesSince(log_offset);
  int failures = 0;
  for (const auto& line : lines) {
    if (line.find("Failed to fetch metrics") != std::string::npos) {
      failures++;
      EXPECT_TRUE(line.starts_with("[ERROR] ")) << line;
      EXPECT_NE(line.find("error=mntr is not executed because it is not in the whitelist."), std::string::npos)
          << line;
    }
    EXPECT_EQ(line.find("Resetting Zookeeper statistics"), std::string::npos) << line;
  }
  EXPECT_EQ(failures, 1) << testsupport::ReadFile(kServiceLog);
  // No "srst" reached the server: its counts went on growing (a reset would
  // have left one or two).
  EXPECT_GT(ReceivedSinceReset(*without_mntr_), received_before);
}

TEST_F(WhitelistTest, RefusedSrstWarnsAndLeavesTheScrapeWhole) {
  constexpr int kBurst = 10;
  for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(without_srst_->port(), "srvr")) << i;
  const double received_before = ReceivedSinceReset(*without_srst_);
  ASSERT_GE(received_before, kBurst);

  WriteZookeeperAddress(without_srst_->address());
  Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();
  size_t log_offset = LogSize();
  Exposition e = service.Scrape();
  EXPECT_EQ(e.types.size(), 18u);
  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_server_state{state="standalone"})"), 1);

  // "srst" was sent, and its refusal costs one warning; the figures stay.
  int resets = 0, warnings = 0;
  for (const auto& line : LogLinesSince(log_offset)) {
    if (line.find("Resetting Zookeeper statistics") != std::string::npos) resets++;
    if (line.find("Failed to reset statistics") != std::string::npos) {
      warnings++;
      EXPECT_TRUE(line.starts_with("[WARNING] ")) << line;
    }
  }
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(warnings, 1) << testsupport::ReadFile(kServiceLog);
  // The refused word reset nothing: the counts went on growing.
  EXPECT_GT(ReceivedSinceReset(*without_srst_), received_before);
}

}  // namespace
}  // namespace zktest
