// The service's life as a user sees it: start, serve, stop on a signal or a
// listener failure, with its exact lines and exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Lines;
using testsupport::Process;

class LifecycleTest : public ::testing::Test {
 protected:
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
    EXPECT_EQ(Lines(p.Stderr()), (std::vector<std::string>{
                                     R"(level=info msg="quorumscope version: 1.0.0\n")",
                                     R"(level=info msg="Server is running on 0.0.0.0:8080")",
                                     R"(level=info msg="quorumscope sucessfully setup. SetUp running.")",
                                     R"(level=info msg="Runing  quorumscope")",
                                     std::string(R"(level=info msg="service received signal: )") + c.description + "\"",
                                     R"(level=info msg="Stopping Server")",
                                     R"(level=info msg="Shutting down server...")",
                                     R"(level=info msg="Server gracefully stopped")",
                                     R"(level=info msg="Exit exporter server completed")",
                                 }));
  }
}

TEST_F(LifecycleTest, GivesUpOnARequestInProgressAfterOneSecond) {
  Process p(QS_BINARY, {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  http::testing::RawClient half(8080);
  ASSERT_TRUE(half.Send("GET / HTTP/1.1\r\nHost: local"));
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  p.Signal(SIGINT);
  auto status = p.Wait(10s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.code, 0);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  auto lines = Lines(p.Stderr());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], R"(level=warning msg="Server shutdown timed out")");
  EXPECT_EQ(lines.back(), R"(level=info msg="Exit exporter server completed")");
}

TEST_F(LifecycleTest, EndsWithTheListenerErrorWhenThePortIsTaken) {
  PortHolder holder;
  ASSERT_TRUE(holder.ok());
  Process p(QS_BINARY, {});
  auto status = p.Wait();
  EXPECT_EQ(status.code, 1);
  const std::string error = "listen tcp 0.0.0.0:8080: bind: address already in use";
  EXPECT_EQ(Lines(p.Stderr()), (std::vector<std::string>{
                                   R"(level=info msg="quorumscope version: 1.0.0\n")",
                                   R"(level=info msg="Server is running on 0.0.0.0:8080")",
                                   R"(level=info msg="quorumscope sucessfully setup. SetUp running.")",
                                   R"(level=info msg="Runing  quorumscope")",
                                   "level=error msg=\"ListenAndServe Error: " + error + "\\n\"",
                                   "level=error msg=\"Run error: " + error + "\"",
                                   R"(level=info msg="Stopping Server")",
                                   R"(level=info msg="Shutting down server...")",
                                   R"(level=info msg="Server gracefully stopped")",
                                   R"(level=info msg="Exit exporter server completed")",
                                   error,
                               }));
}

TEST_F(LifecycleTest, ASignalDuringAListenerFailureStopsOnce) {
  PortHolder holder;
  ASSERT_TRUE(holder.ok());
  for (int i = 0; i < 5; i++) {
    Process p(QS_BINARY, {});
    ASSERT_TRUE(p.WaitForStderr("sucessfully setup"));
    p.Signal(SIGTERM);
    auto status = p.Wait();
    std::string err = p.Stderr();
    EXPECT_TRUE(status.code == 0 || status.code == 1) << status.code << " " << status.signal;
    auto count = [&](std::string_view needle) {
      auto lines = Lines(err);
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; });
    };
    EXPECT_EQ(count("Stopping Server"), 1) << err;
    EXPECT_EQ(count("Exit exporter server completed"), 1) << err;
    ExpectNoSanitizerReport(err);
  }
}

}  // namespace
