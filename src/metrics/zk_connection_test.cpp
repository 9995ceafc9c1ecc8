#include "src/metrics/zk_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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
  ~Listener() { Close(); }
  const std::string& address() const { return address_; }
  // Stops listening: the connections not yet accepted are reset.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  std::string address_;
};

// The buffer of the calling thread, as the exchange's own reads use one.
std::span<char> TestBuffer() {
  static thread_local std::array<char, 4096> buffer;
  return buffer;
}

// Opens `connection` to `listener` and accepts it there, then gives it a
// deadline three seconds away: the peer's descriptor, or -1 once the
// failure is reported.
boost::asio::awaitable<int> Connected(ZkConnection& connection, const Listener& listener) {
  core::Error err = co_await connection.Open(listener.address());
  EXPECT_FALSE(err) << err.message();
  if (err) co_return -1;
  const int peer = listener.Accept();
  connection.StartDeadline(3s);
  co_return peer;
}

void Send(int fd, std::string_view data) { ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }

// A wait wakes once kWakeAtBytes have come or the stream has ended, not at
// each piece. Bytes and the end of the stream that arrive while no read
// waits, and that the event loop has already seen, are read by the next
// wait at once, not after the deadline.
TEST(ZkConnectionTest, AWaitWakesAtAWholeReplyAndReadsWhatTheLoopSawAtOnce) {
  Listener listener;
  size_t first = 0;
  std::string second, after_end;
  bool expired = true;
  testsupport::RunToEnd([&]() -> boost::asio::awaitable<void> {
    ZkConnection connection(co_await boost::asio::this_coro::executor);
    const int peer = co_await Connected(connection, listener);
    if (peer < 0) co_return;
    std::string_view got;
    Send(peer, "a");  // with the next piece, a wake's worth in two pieces
    Send(peer, std::string(ZkConnection::kWakeAtBytes - 1, 'a'));
    co_await connection.WaitAndRead(&TestBuffer, got);  // the descriptor joins the event loop here
    for (first = got.size(); !got.empty() && !connection.ReadNow(TestBuffer(), got);) first += got.size();
    Send(peer, "bc");
    ::shutdown(peer, SHUT_WR);
    // The loop sees the new bytes and the end while no read waits.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 200ms);
    co_await pause.async_wait(boost::asio::use_awaitable);
    co_await connection.WaitAndRead(&TestBuffer, got);
    second = got;
    co_await connection.WaitAndRead(&TestBuffer, got);
    after_end = got;
    expired = connection.Expired();
    ::close(peer);
  }());
  EXPECT_EQ(first, size_t{ZkConnection::kWakeAtBytes});
  EXPECT_EQ(second, "bc");
  EXPECT_EQ(after_end, "");
  EXPECT_FALSE(expired);
}

// A wait asked to wake at the first bytes does; the wait after it wakes
// only once the reply is whole, as a first wait does.
TEST(ZkConnectionTest, AWaitAtTheFirstBytesWakesAtOneAndTheNextAtTheWhole) {
  Listener listener;
  std::string first, second;
  testsupport::RunToEnd([&]() -> boost::asio::awaitable<void> {
    ZkConnection connection(co_await boost::asio::this_coro::executor);
    const int peer = co_await Connected(connection, listener);
    if (peer < 0) co_return;
    std::string_view got;
    Send(peer, "a");
    co_await connection.WaitAndRead(&TestBuffer, got, /*at_first_bytes=*/true);
    first = got;
    Send(peer, "bc");
    std::thread rest([peer] {
      std::this_thread::sleep_for(200ms);
      Send(peer, "d");
      ::shutdown(peer, SHUT_WR);
    });
    co_await connection.WaitAndRead(&TestBuffer, got);
    second = got;
    rest.join();
    ::close(peer);
  }());
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "bcd");
}

// How the peer sees the connection end: read to the end of the server's
// stream, it ends with a reset (the server has nothing more to hear);
// ended before that, with the usual closing handshake.
TEST(ZkConnectionTest, ARepliedConnectionEndsWithAResetAnyOtherGracefully) {
  struct Case {
    const char* name;
    bool peer_ends_first;
    int want_errno;  // of the peer's read after the connection ended; 0: the end of the stream
  };
  const Case cases[] = {
      {"read to the server's end", true, ECONNRESET},
      {"ended before the reply", false, 0},
  };
  for (const Case& c : cases) {
    Listener listener;
    int peer = -1;
    testsupport::RunToEnd([&]() -> boost::asio::awaitable<void> {
      ZkConnection connection(co_await boost::asio::this_coro::executor);
      peer = co_await Connected(connection, listener);
      if (peer < 0 || !c.peer_ends_first) co_return;  // nothing read
      Send(peer, "reply");
      ::shutdown(peer, SHUT_WR);
      std::string_view got;
      co_await connection.WaitAndRead(&TestBuffer, got);
      EXPECT_EQ(got, "reply");
      co_await connection.WaitAndRead(&TestBuffer, got);
      EXPECT_EQ(got, "");
      EXPECT_FALSE(connection.Expired());
    }());  // the connection is gone, and the event loop has run its close
    ASSERT_GE(peer, 0) << c.name;
    pollfd wait{peer, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 3000), 1) << c.name;
    char byte;
    errno = 0;
    const ssize_t n = ::recv(peer, &byte, 1, MSG_DONTWAIT);
    EXPECT_EQ(n, c.want_errno ? -1 : 0) << c.name;
    EXPECT_EQ(errno, c.want_errno) << c.name << ": " << std::strerror(errno);
    ::close(peer);
  }
}

// A connect that Open leaves to the first write is ended by that write:
// when the connection was lost before it (here: reset by a listener that
// stopped before accepting it), the write's failure is the connect's, and
// reads as Open's own would.
TEST(ZkConnectionTest, AConnectLeftToTheWriteFailsAsAConnect) {
  Listener listener;
  bool connect_failed = false;
  std::string failure;
  testsupport::RunToEnd([&]() -> boost::asio::awaitable<void> {
    ZkConnection connection(co_await boost::asio::this_coro::executor);
    connection.StartDeadline(3s);
    core::Error err = co_await connection.Open(listener.address(), /*end_with_write=*/true);
    EXPECT_FALSE(err) << err.message();
    if (err) co_return;
    listener.Close();
    const boost::system::error_code ec = co_await connection.WriteAll("mntr");
    connect_failed = connection.ConnectFailed();
    failure = connection.DialFailure(listener.address(), ec).message();
  }());
  EXPECT_TRUE(connect_failed);
  EXPECT_EQ(failure, "dial tcp " + listener.address() + ": connect: connection reset by peer");
}

}  // namespace
}  // namespace metrics
