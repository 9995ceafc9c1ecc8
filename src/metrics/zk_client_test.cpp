#include "src/metrics/zk_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_to_end.h"

namespace metrics {
namespace {

using testsupport::FakeZookeeper;
using testsupport::ZkAnswer;

std::pair<std::string, bool> Exchange(const std::string& address, const std::string& command = "mntr") {
  return testsupport::RunToEnd(SendZkCommand(address, command));
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

// The descriptor count once it is back to `expected`, or after a second: the
// fake, in this process too, may close its side a moment after the client.
size_t DescriptorsSettledAt(size_t expected) {
  for (int i = 0; i < 100 && OpenDescriptors() != expected; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return OpenDescriptors();
}

TEST(ZkClientTest, ReadsTheReplyLineByLine) {
  FakeZookeeper zk;
  const std::string long_line(kMaxLineBytes, 'x');
  // Many lines: reads end inside lines, and the next read finishes them.
  std::string many_lines;
  for (int i = 0; many_lines.size() < 50000; i++) many_lines += "zk_key_" + std::to_string(i) + "\t" + std::to_string(i * 7) + "\n";
  struct Case {
    ZkAnswer answer;
    std::string reply;
  } cases[] = {
      {ZkAnswer::Reply("zk_version\t3.8\nzk_server_state\tleader\n"), "zk_version\t3.8\nzk_server_state\tleader\n"},
      {ZkAnswer::Reply(""), ""},
      {ZkAnswer::Reply("a\r\nb"), "a\nb\n"},
      {ZkAnswer::Reply("x\n\ny"), "x\n\ny\n"},
      {ZkAnswer::Reply("a\r\r\nb\r"), "a\r\nb\n"},
      {ZkAnswer::Reply(long_line + "\n"), long_line + "\n"},
      {ZkAnswer::Reply(long_line), long_line + "\n"},
      {{ZkAnswer::Kind::kDrip, "k\tv\n", std::chrono::milliseconds(20)}, "k\tv\n"},
      {ZkAnswer::Reply(many_lines), many_lines},
      {{ZkAnswer::Kind::kDrip, "k\tv\nl\tw\n\nm", std::chrono::milliseconds(2)}, "k\tv\nl\tw\n\nm\n"},
      // A byte at a time, so that each carriage return ends a read.
      {{ZkAnswer::Kind::kDrip, "a\r\nb\r\r\n\r\nc\r", std::chrono::milliseconds(5)}, "a\nb\r\n\nc\n"},
  };
  for (const auto& c : cases) {
    zk.Answer("mntr", c.answer);
    testsupport::LogCapture log;
    const size_t fds = OpenDescriptors();
    auto [reply, ok] = Exchange(zk.address());
    EXPECT_TRUE(ok) << log.Text();
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(DescriptorsSettledAt(fds), fds);  // the connection is closed
    EXPECT_EQ(log.Lines().back(), "level=debug msg=\"Successfully retrieved reply\"");
  }
  // The same by name: "localhost" is looked up and its addresses tried in turn.
  zk.Answer("mntr", ZkAnswer::Reply("k\tv\n"));
  EXPECT_EQ(Exchange("localhost" + zk.address().substr(zk.address().find(':'))),
            std::make_pair(std::string("k\tv\n"), true));
  // Exactly the command's bytes were sent, every time.
  for (const auto& got : zk.Received()) EXPECT_EQ(got, "mntr");
}

TEST(ZkClientTest, ReportsEachFailureAndClosesTheConnection) {
  FakeZookeeper zk;
  const std::string too_long(kMaxLineBytes + 1, 'x');
  const std::string parsing = "Error parsing response from Zookeeper";
  struct Case {
    std::optional<std::string> address;  // unset: the fake's
    ZkAnswer answer;
    std::string message;
    std::string error = "";  // when set, the "error" field's value
  } cases[] = {
      {std::nullopt, ZkAnswer::Reply(too_long + "\n"), parsing, "reading reply: line too long"},
      {std::nullopt, ZkAnswer::Reply(too_long), parsing, "reading reply: line too long"},
      {std::nullopt, ZkAnswer::Reply(std::string(kMaxLineBytes, 'x') + "\r\n"), parsing},
      {std::nullopt, {ZkAnswer::Kind::kReset, "partial", {}}, parsing},
      // A peer that never stops sending short lines.
      {std::nullopt, {ZkAnswer::Kind::kFlood, "zk_version\t3.8\n", {}}, parsing, "reading reply: reply too long"},
      {"127.0.0.1:1", ZkAnswer::Reply(""), "Unable to open connection to Zookeeper"},
      {"", ZkAnswer::Reply(""), "Unable to open connection to Zookeeper"},  // the empty address
      {"no-port", ZkAnswer::Reply(""), "Unable to open connection to Zookeeper"},
      {"localhost:1", ZkAnswer::Reply(""), "Unable to open connection to Zookeeper"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    zk.Answer("mntr", c.answer);
    testsupport::LogCapture log;
    const size_t fds = OpenDescriptors();
    auto [reply, ok] = Exchange(c.address.value_or(zk.address()));
    EXPECT_FALSE(ok) << i;
    EXPECT_EQ(reply, "");
    EXPECT_EQ(DescriptorsSettledAt(fds), fds) << i;
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("level=error msg=\"" + c.message + "\" error=")) << lines.back();
    if (!c.error.empty()) {
      EXPECT_TRUE(lines.back().ends_with("error=\"" + c.error + "\"")) << lines.back();
    }
  }
  // Refusals, by address and by name (each of the name's addresses refuses).
  for (const char* address : {"127.0.0.1:1", "localhost:1"}) {
    testsupport::LogCapture log;
    EXPECT_FALSE(Exchange(address).second);
    EXPECT_EQ(log.Lines().back(), std::string("level=error msg=\"Unable to open connection to Zookeeper\" error=\"dial tcp ") +
                                      address + ": connect: connection refused\"");
  }
}

// A connection that is not made at once is waited for, with no limit of the
// client's own: here the server's accept queue is full, so the handshake
// waits for the retransmitted SYN, about a second later.
TEST(ZkClientTest, WaitsForAConnectionThatTakesItsTime) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // takes the queue's one place
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(::accept(listener, nullptr, nullptr));  // frees the place for the retransmitted SYN
    int conn = ::accept(listener, nullptr, nullptr);
    char command[4];
    if (::recv(conn, command, sizeof command, MSG_WAITALL) == 4) {
      const std::string reply = "zk_version\t3.8\n";
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(conn);
  });
  testsupport::LogCapture log;
  auto [reply, ok] = Exchange("127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
  server.join();
  ::close(filler);
  ::close(listener);
  EXPECT_TRUE(ok) << log.Text();
  EXPECT_EQ(reply, "zk_version\t3.8\n");
}

// The deadline covers the connect too: a host that drops every connection
// attempt holds the exchange five seconds, not the system's two minutes.
TEST(ZkClientTest, GivesUpOnAConnectThatNeverCompletes) {
  testsupport::SilentPort silent;
  testsupport::LogCapture log;
  const size_t fds = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  auto [reply, ok] = Exchange(silent.address());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.Lines().back(), "level=error msg=\"Unable to open connection to Zookeeper\" error=\"dial tcp " +
                                    silent.address() + ": i/o timeout\"");
  EXPECT_EQ(DescriptorsSettledAt(fds), fds);
}

TEST(ZkClientTest, GivesUpFiveSecondsAfterConnecting) {
  FakeZookeeper zk;
  zk.Answer("mntr", {ZkAnswer::Kind::kReplyOpen, "zk_server_state\tleader\n", {}});
  testsupport::LogCapture log;
  auto [reply, ok] = Exchange(zk.address());
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "");  // nothing of what was received
  EXPECT_EQ(log.Lines().back(), "level=error msg=\"Error parsing response from Zookeeper\" error=\"read tcp " +
                                    zk.address() + ": i/o timeout\"");
  zk.ReleaseAll();
}

}  // namespace
}  // namespace metrics
