// The log file fails while scrapes keep arriving (its file system full, its
// directory removed): the service keeps answering every request, and every
// line that did not reach the file is reported on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/http_load.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Lines;
using testsupport::ZkAnswer;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
// What one successful scrape logs: fetching, then for each of mntr and srst
// connecting, sending and the reply, and the reset between them.
constexpr int kLinesPerScrape = 8;
// Server is running, sucessfully setup, Runing.
constexpr int kStartLines = 3;
// The signal, Stopping, Shutting down, gracefully stopped, Exit completed.
constexpr int kStopLines = 5;

// Log records in a log file: the lines that begin with "[LEVEL]"; a last
// line cut short by a full disk does not count.
int Records(const std::string& text) {
  auto lines = Lines(text);
  if (!text.empty() && text.back() != '\n') lines.pop_back();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("["); }));
}

// Standard error after the start-up lines ("level=info msg=...", logged
// before the log file is set up): one line per lost log line.
std::vector<std::string> LostLines(const std::string& err) {
  auto lines = Lines(err);
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.starts_with("level="); });
  return {first, lines.end()};
}

class LogFailureLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    zk_ = std::make_unique<testsupport::FakeZookeeper>();
    zk_->Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\nzk_znode_count\t7\n"));
    zk_->Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
  }
  void Start(const std::string& log_settings) {
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml",
                                       "zookeeper_uri: " + zk_->address() + "\n" + log_settings));
    p_ = std::make_unique<testsupport::Process>(QS_BINARY, std::vector<std::string>{});
    ASSERT_TRUE(http::testing::WaitForListener(8080)) << p_->Stderr();
  }
  // Scrapes (counted) and health checks from several clients until `fault`
  // has run and many more answers have come; every answer must be right.
  template <typename Fault>
  void LoadAround(Fault fault) {
    testsupport::HttpLoad health(8080, {{"/healthz", 200, kHealthz}}, {.fresh_clients = 1, .keep_alive_clients = 1});
    testsupport::HttpLoad scrapes(8080, {{"/metrics", 200, "\nzookeeper_up 1\n"}},
                                  {.fresh_clients = 2, .keep_alive_clients = 2});
    ASSERT_TRUE(scrapes.WaitForAnswers(50, 20s)) << testsupport::Describe(scrapes.failures());
    fault();
    ASSERT_TRUE(scrapes.WaitForAnswers(scrapes.answered() + 300, 30s)) << testsupport::Describe(scrapes.failures());
    ASSERT_TRUE(health.WaitForAnswers(health.answered() + 10, 10s)) << testsupport::Describe(health.failures());
    scrapes.Stop();
    health.Stop();
    EXPECT_EQ(scrapes.failed(), 0) << testsupport::Describe(scrapes.failures());
    EXPECT_EQ(health.failed(), 0) << testsupport::Describe(health.failures());
    scrapes_ += scrapes.answered();
  }
  void Stop() {
    p_->Signal(SIGTERM);
    EXPECT_EQ(p_->Wait().code, 0) << p_->Stderr();
  }

  std::unique_ptr<testsupport::FakeZookeeper> zk_;  // made in the sandbox
  std::unique_ptr<testsupport::Process> p_;
  int64_t scrapes_ = 0;
};

// Every line either reached the file or was reported: the count is exact.
TEST_F(LogFailureLoadTest, AFullFileSystemLosesNoLineUnreported) {
  ASSERT_EQ(::mount("tmpfs", "/var/log", "tmpfs", 0, "size=256k"), 0);
  Start("");
  // 256 KiB hold some two hundred scrapes' lines.
  LoadAround([] {});
  Stop();
  const std::string log = testsupport::ReadFile("/var/log/exporter.log");
  const auto lost = LostLines(p_->Stderr());
  for (const auto& line : lost) {
    ASSERT_EQ(line, "Failed to write to log, write /var/log/exporter.log: no space left on device");
  }
  EXPECT_GT(lost.size(), 0u);
  EXPECT_EQ(Records(log) + static_cast<int64_t>(lost.size()), kStartLines + kLinesPerScrape * scrapes_ + kStopLines)
      << scrapes_ << " scrapes, " << Records(log) << " lines in the file";
}

// Once the rotation finds the directory gone, no file takes the lines again:
// each one is reported.
TEST_F(LogFailureLoadTest, ARemovedLogDirectoryLosesNoLineUnreported) {
  // A small size limit rotates every few dozen scrapes.
  Start("log:\n  log_path: /var/log/quorumscope/exporter.log\n  max_size: 16KB\n");
  LoadAround([] {
    // A rotation may create a file while the folder is being emptied: retry.
    for (std::error_code ec; std::filesystem::exists("/var/log/quorumscope");) {
      std::filesystem::remove_all("/var/log/quorumscope", ec);
    }
  });
  const size_t lost_under_load = LostLines(p_->Stderr()).size();
  EXPECT_GT(lost_under_load, 0u);
  // From now on the count is exact.
  constexpr int kQuietScrapes = 5;
  for (int i = 0; i < kQuietScrapes; i++) {
    auto r = http::testing::Get(8080, "/metrics");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("\nzookeeper_up 1\n"), std::string::npos);
  }
  Stop();
  const auto lost = LostLines(p_->Stderr());
  EXPECT_EQ(lost.size(), lost_under_load + kQuietScrapes * kLinesPerScrape + kStopLines);
  for (const auto& line : lost) ASSERT_TRUE(line.starts_with("Failed to write to log, ")) << line;
  EXPECT_FALSE(std::filesystem::exists("/var/log/quorumscope"));
}

}  // namespace
