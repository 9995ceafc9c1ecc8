// A log file that cannot be written never stops the service: each lost line
// is reported on standard error and HTTP keeps serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using testsupport::Lines;
using testsupport::Process;

// Fills the file system of `dir` until nothing more fits.
void Fill(const std::string& dir) {
  int fd = ::open((dir + "/filler").c_str(), O_CREAT | O_WRONLY, 0644);
  std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  [[maybe_unused]] ssize_t last = ::write(fd, block.data(), 1);  // the last partial block, if it fits
  ::close(fd);
}

TEST(LogFailureTest, ReportsEachLostLineAndKeepsServing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
  } cases[] = {
      {"log path is a directory", [] { ::mkdir("/var/log/exporter.log", 0755); },
       "open /var/log/exporter.log: is a directory"},
      {"read-only log directory",
       [] { ::mount(nullptr, "/var/log", nullptr, MS_REMOUNT | MS_RDONLY, "size=64m"); },
       "open /var/log/exporter.log: read-only file system"},
      {"full file system",
       [] {
         ::mount("tmpfs", "/var/log", "tmpfs", 0, "size=64k");
         Fill("/var/log");
       },
       "write /var/log/exporter.log: no space left on device"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(testsupport::EnterSandbox(), "") << c.name;
    c.prepare();
    Process p(QS_BINARY, {});
    ASSERT_TRUE(http::testing::WaitForListener(8080)) << c.name << p.Stderr();
    auto r = http::testing::Get(8080, "/healthz");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    p.Signal(SIGTERM);
    auto status = p.Wait();
    EXPECT_EQ(status.code, 0) << c.name;
    auto lines = Lines(p.Stderr());
    ASSERT_GE(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0], R"(level=info msg="quorumscope version: 1.0.0\n")");
    // Server is running, file not found, Use default config, sucessfully
    // setup, Runing, signal, Stopping, Shutting down, gracefully stopped,
    // Exit completed: ten lines lost.
    std::vector<std::string> expected(10, std::string("Failed to write to log, ") + c.reason);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), expected) << c.name;
  }
}

TEST(LogFailureTest, GoesOnInAFreshFileAfterTheActiveOneWasDeletedFromOutside) {
  ASSERT_EQ(testsupport::EnterSandbox(), "");
  // A size limit of 0 rotates before every line.
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "log:\n  max_size: 0B\n"));
  Process p(QS_BINARY, {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  ASSERT_TRUE(testsupport::WaitForFileContaining("/var/log/exporter.log", "Runing  quorumscope"));
  ASSERT_EQ(::unlink("/var/log/exporter.log"), 0);
  auto r = http::testing::Get(8080, "/");
  ASSERT_TRUE(r);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait().code, 0);
  for (const std::string& line : Lines(p.Stderr())) {
    EXPECT_EQ(line.find("Failed to write to log"), std::string::npos) << line;
  }
  // One line per file: the last line of all is in the new active file.
  EXPECT_NE(testsupport::ReadFile("/var/log/exporter.log").find("Exit exporter server completed"), std::string::npos);
}

TEST(LogFailureTest, KeepsWritingIntoAnActiveFileThatCannotBeRenamed) {
  ASSERT_EQ(testsupport::EnterSandbox(), "");
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "log:\n  max_size: 0B\n"));
  for (const char* n : {"1", "2", "3"}) ASSERT_TRUE(testsupport::WriteFile(std::string("/var/log/exporter.log.") + n, n));
  // A file mounted over the log path, as a container bind-mounts one: it can
  // be written, never renamed.
  ASSERT_TRUE(testsupport::WriteFile("/var/log/exporter.log", ""));
  ASSERT_TRUE(testsupport::WriteFile("/var/log/held", ""));
  ASSERT_EQ(::mount("/var/log/held", "/var/log/exporter.log", nullptr, MS_BIND, nullptr), 0);
  Process p(QS_BINARY, {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  ASSERT_TRUE(http::testing::Get(8080, "/"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait().code, 0);
  const std::string busy =
      "Failed to rotate log, rename /var/log/exporter.log /var/log/exporter.log.1: device or resource busy";
  int reports = 0;
  for (const std::string& line : Lines(p.Stderr())) {
    if (line.starts_with("level=")) continue;  // before the log file takes over
    EXPECT_EQ(line, busy);
    reports++;
  }
  EXPECT_GT(reports, 0);
  const std::string held = testsupport::ReadFile("/var/log/held");
  for (const char* text : {"Runing  quorumscope", "Exit exporter server completed"}) {
    EXPECT_NE(held.find(text), std::string::npos) << text;
  }
  // The numbered files moved up once, by the first attempt, and stayed.
  struct stat st {};
  EXPECT_NE(::stat("/var/log/exporter.log.1", &st), 0);
  EXPECT_EQ(testsupport::ReadFile("/var/log/exporter.log.2"), "1");
  EXPECT_EQ(testsupport::ReadFile("/var/log/exporter.log.3"), "2");
  EXPECT_EQ(testsupport::ReadFile("/var/log/exporter.log.4"), "3");
}

}  // namespace
