// The service's life as a user sees it: start, serve, stop on a signal or a
// listener failure, with its exact lines and exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Lines;
using testsupport::Process;

// The messages of a log file as "LEVEL message" (fields included, the time
// and the caller left out); lines that are not log lines stay as they are.
std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& line : Lines(testsupport::ReadFile(path))) {
    // For a line such as "[INFO] T  [f.cpp:1]:  Stopping Server", level_end is 5, so substr(1, 4)
    // gives INFO; the text from caller_end + 3 on loses one more space, and the result is "INFO
    // Stopping Server".
    size_t level_end = line.find("] ");
    size_t caller_end = line.find("]: ");
    // Blank lines are kept as well, and the expected lists count them: the listener error, for
    // one, is followed by an empty line in the log.
    if (line.empty() || line[0] != '[' || level_end == std::string::npos || caller_end == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::string rest = line.substr(caller_end + 3);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    out.push_back(line.substr(1, level_end - 1) + " " + rest);
  }
  return out;
}

// How many lines of `text` contain `needle`.
long LinesContaining(const std::string& text, std::string_view needle) {
  auto lines = Lines(text);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; });
}

const char* kLogFile = "/var/log/exporter.log";
// Standard error of a start without a configuration file, in order. In a raw string \n is a
// backslash and the letter n, not a line break, so each entry is a single line.
const std::vector<std::string> kStartupWithoutConfig = {
    R"(level=info msg="quorumscope version: 1.0.0\n")",
    R"(level=error msg="Failed to read config file: open /etc/orvan-exporter/quorumscope.yaml: no such file or directory")",
    R"(level=info msg="Use default config")",
};

class LifecycleTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test starts the service or deletes the log
  // file outside the sandbox.
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }

  static void ExpectNoSanitizerReport(const std::string& err) {
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  }
};

// Holds 0.0.0.0:8080 so that the service cannot listen there.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    // listen is tried only after bind has worked. If socket failed, fd_ is -1 and bind fails too,
    // so ok() covers all three calls.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(LifecycleTest, StopsInOrderOnASignal) {
  struct Case {
    int sig;
    const char* description;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}};
  // Each signal gets a new process, and the log is deleted at the end of the round because the
  // exact list below must hold this run's lines only.
  for (const auto& c : cases) {
    Process p(QS_BINARY, {});
    ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
    auto r = http::testing::Get(8080, "/anything");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
    p.Signal(c.sig);
    auto status = p.Wait();
    EXPECT_EQ(status.code, 0) << c.description;
    EXPECT_EQ(p.Stdout(), "Listening and serving quorumscope on [http://0.0.0.0:8080]\nShutting down server...");
    // Without a configuration file every default applies, and both readers say so.
    EXPECT_EQ(Lines(p.Stderr()), kStartupWithoutConfig);
    EXPECT_EQ(LogMessages(kLogFile), (std::vector<std::string>{
                                         "INFO Server is running on 0.0.0.0:8080",
                                         "ERROR /etc/orvan-exporter/quorumscope.yaml file not found",
                                         "DEBUG Use default config",
                                         "INFO quorumscope sucessfully setup. SetUp running.",
                                         "INFO Runing  quorumscope",
                                         std::string("INFO service received signal: ") + c.description,
                                         "INFO Stopping Server",
                                         "INFO Shutting down server...",
                                         "INFO Server gracefully stopped",
                                         "INFO Exit exporter server completed",
                                     }));
    // Every line names the source file and line that logged it.
    std::string log = testsupport::ReadFile(kLogFile);
    EXPECT_NE(log.find("  [src/server/server.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("  [src/utils/signal.cpp:"), std::string::npos) << log;
    ::unlink(kLogFile);
  }
}

TEST_F(LifecycleTest, GivesUpOnARequestInProgressAfterOneSecond) {
  Process p(QS_BINARY, {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  http::testing::RawClient half(8080);
  // Without the blank line that ends the headers the request stays unfinished, so the connection
  // is still busy when the signal comes. The pause after it gives the service time to accept the
  // connection and read these bytes.
  ASSERT_TRUE(half.Send("GET / HTTP/1.1\r\nHost: local"));
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  p.Signal(SIGINT);
  auto status = p.Wait(10s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.code, 0);
  // The lower bound shows that the service waited for the request, the upper one that it gave up.
  // Wait allows 10 s, so a stop that takes 6 s fails on the bound and not on the timeout.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  auto lines = LogMessages(kLogFile);
  ASSERT_GE(lines.size(), 2u);
  // The warning takes the place of "Server gracefully stopped", and the closing line still follows
  // it.
  EXPECT_EQ(lines[lines.size() - 2], "WARNING Server shutdown timed out");
  EXPECT_EQ(lines.back(), "INFO Exit exporter server completed");
}

TEST_F(LifecycleTest, EndsWithTheListenerErrorWhenThePortIsTaken) {
  // Must exist before the process starts, or the service could take the port first.
  PortHolder holder;
  ASSERT_TRUE(holder.ok());
  Process p(QS_BINARY, {});
  auto status = p.Wait();
  EXPECT_EQ(status.code, 1);
  const std::string error = "listen tcp 0.0.0.0:8080: bind: address already in use";
  auto expected_stderr = kStartupWithoutConfig;
  expected_stderr.push_back(error);
  EXPECT_EQ(Lines(p.Stderr()), expected_stderr);
  // After the two error lines a failed listener goes through the same stopping steps as a signal;
  // the difference for the caller is the exit status and the error on standard error.
  EXPECT_EQ(LogMessages(kLogFile), (std::vector<std::string>{
                                       "INFO Server is running on 0.0.0.0:8080",
                                       "ERROR /etc/orvan-exporter/quorumscope.yaml file not found",
                                       "DEBUG Use default config",
                                       "INFO quorumscope sucessfully setup. SetUp running.",
                                       "INFO Runing  quorumscope",
                                       "ERROR ListenAndServe Error: " + error,
                                       "",
                                       "ERROR Run error: " + error,
                                       "INFO Stopping Server",
                                       "INFO Shutting down server...",
                                       "INFO Server gracefully stopped",
                                       "INFO Exit exporter server completed",
                                   }));
}

TEST_F(LifecycleTest, ASignalDuringAListenerFailureStopsOnce) {
  PortHolder holder;
  ASSERT_TRUE(holder.ok());
  // Whether the signal or the bind failure is handled first depends on timing, so both exit
  // statuses are accepted and the run is repeated to meet either order.
  for (int i = 0; i < 5; i++) {
    Process p(QS_BINARY, {});
    // The holder itself listens on 8080, so waiting for the port would tell nothing about the
    // service; the log line does.
    ASSERT_TRUE(testsupport::WaitForFileContaining(kLogFile, "sucessfully setup"));
    p.Signal(SIGTERM);
    auto status = p.Wait();
    std::string err = p.Stderr();
    EXPECT_TRUE(status.code == 0 || status.code == 1) << status.code << " " << status.signal;
    // Read before the file is deleted. If the file stayed, the next round's wait would find the
    // old setup line and the signal would go out too early.
    std::string log = testsupport::ReadFile(kLogFile);
    ::unlink(kLogFile);
    EXPECT_EQ(LinesContaining(log, "Stopping Server"), 1) << log;
    EXPECT_EQ(LinesContaining(log, "Exit exporter server completed"), 1) << log;
    ExpectNoSanitizerReport(err);
  }
}

// Sends `sig` to the process again and again until it has ended. The ended
// process is left unreaped (WNOWAIT), so its pid cannot pass to another one.
void SignalUntilItEnds(const Process& p, int sig) {
  for (;;) {
    // Zeroed because under WNOHANG waitid also returns 0 when the process has not ended; si_pid is
    // then 0 and the loop goes on. An error from waitid ends the loop too.
    siginfo_t info{};
    if (::waitid(P_PID, p.pid(), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == p.pid()) return;
    ::kill(p.pid(), sig);
    // Short gaps let the signals fall on many different points of the stop.
    std::this_thread::sleep_for(100us);
  }
}

// Signals that keep coming through the whole stop, in each way the service can
// stop, never end the process by their default action.
TEST_F(LifecycleTest, ASignalStormThroughTheStopNeverEndsItBySignal) {
  for (bool port_taken : {false, true}) {
    SCOPED_TRACE(port_taken ? "port taken" : "listening");
    // Filled only in the second round and destroyed as that round ends, which frees the port.
    std::optional<PortHolder> holder;
    if (port_taken) {
      holder.emplace();
      ASSERT_TRUE(holder->ok());
    }
    for (int sig : {SIGTERM, SIGINT}) {
      Process p(QS_BINARY, {});
      ASSERT_TRUE(testsupport::WaitForFileContaining(kLogFile, "sucessfully setup"));
      SignalUntilItEnds(p, sig);
      auto status = p.Wait();
      // Exit status 1 is accepted only when the listener could not start; a listening service must
      // end with 0 however many signals it got.
      EXPECT_TRUE(status.code == 0 || (port_taken && status.code == 1)) << status.code << " " << status.signal;
      std::string log = testsupport::ReadFile(kLogFile);
      ::unlink(kLogFile);
      EXPECT_EQ(LinesContaining(log, "Exit exporter server completed"), 1) << log;
      ExpectNoSanitizerReport(p.Stderr());
    }
  }
}

TEST_F(LifecycleTest, RaisesItsOpenFileLimitToTheHardLimit) {
  // The soft limit is lowered first because a hard limit cannot be set below the soft one. exec
  // keeps the shell's pid, so the /proc entry read below is that of the service.
  Process p("/bin/sh", {"-c", std::string("ulimit -Sn 256 && ulimit -Hn 4096 && exec ") + QS_BINARY});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  std::string limits = testsupport::ReadFile("/proc/" + std::to_string(p.pid()) + "/limits");
  // The soft and the hard column of the row, with the kernel's spacing; a soft limit still at 256
  // would not match.
  EXPECT_NE(limits.find("Max open files            4096                 4096"), std::string::npos) << limits;
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait().code, 0);
}

}  // namespace
