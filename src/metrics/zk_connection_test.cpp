#include "src/metrics/zk_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>

#include "tests/support/run_to_end.h"

namespace metrics {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port; the test plays the peer with
// plain calls.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no listener";
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~Listener() { ::close(fd_); }
  const std::string& address() const { return address_; }
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  std::string address_;
};

void Send(int fd, std::string_view data) { ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }

// Bytes and the end of the stream that arrive while no read waits, and that
// the event loop has already seen, are read by the next wait at once, not
// after the deadline.
TEST(ZkConnectionTest, AWaitAfterTheEventLoopSawTheBytesReadsThemAtOnce) {
  Listener listener;
  std::string first, second, after_end;
  bool expired = true;
  testsupport::RunToEnd([&]() -> boost::asio::awaitable<void> {
    ZkConnection connection(co_await boost::asio::this_coro::executor);
    core::Error err = co_await connection.Open(listener.address());
    EXPECT_FALSE(err) << err.message();
    if (err) co_return;
    const int peer = listener.Accept();
    connection.StartDeadline(3s);
    std::string_view got;
    Send(peer, "a");
    co_await connection.WaitAndRead(got);  // the descriptor joins the event loop here
    first = got;
    Send(peer, "bc");
    ::shutdown(peer, SHUT_WR);
    // The loop sees the new bytes and the end while no read waits.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 200ms);
    co_await pause.async_wait(boost::asio::use_awaitable);
    co_await connection.WaitAndRead(got);
    second = got;
    co_await connection.WaitAndRead(got);
    after_end = got;
    expired = connection.Expired();
    ::close(peer);
  }());
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "bc");
  EXPECT_EQ(after_end, "");
  EXPECT_FALSE(expired);
}

}  // namespace
}  // namespace metrics
