#include "src/metrics/zk_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <span>

#include "platform/asio/error_text.h"
#include "platform/asio/traffic_stop.h"
#include "platform/http/listen_address.h"
#include "src/logger/log.h"

namespace metrics {
namespace {

using logger::LogLevel;
using tcp = boost::asio::ip::tcp;

// Reads in a row before the exchange lets the event loop run other work.
constexpr int kReadsBeforeYield = 8;

// The address is an immutable text swapped whole under a lock: a reader
// copies the pointer, never the text, so the lock is held for a moment only.
struct SharedAddress {
  std::mutex mu;
  std::shared_ptr<const std::string> value = std::make_shared<const std::string>("localhost:2181");  // guarded by mu
};

SharedAddress& Address() {
  static auto* address = new SharedAddress();
  return *address;
}

boost::system::error_code SystemError(int err) { return {err, boost::system::system_category()}; }

// Connects `socket` to `endpoint` with no limit of its own. A connection
// that is made at once (as on loopback, where the handshake is over before
// connect(2) returns) is taken without a trip through the event loop. The
// descriptor joins the event loop only once it is connecting: before that
// it would report a hang-up at once, and wake a loop thread for nothing.
boost::asio::awaitable<boost::system::error_code> ConnectTo(tcp::socket& socket, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  if (socket.is_open()) socket.close(ec);
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) co_return SystemError(errno);
  // What the socket reports at once: POLLOUT when connected, POLLERR or
  // POLLHUP when the connection failed, nothing while it is still being made.
  short ready = POLLOUT;
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    if (errno != EINPROGRESS) {
      const int err = errno;
      ::close(fd);
      co_return SystemError(err);
    }
    pollfd at_once{fd, POLLOUT, 0};
    ready = ::poll(&at_once, 1, 0) == 1 ? at_once.revents : 0;
  }
  socket.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return ec;
  }
  if (ready == POLLOUT) co_return ec;
  if (ready == 0) {
    co_await socket.async_wait(tcp::socket::wait_write, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  co_return SystemError(err);
}

// Connects to `address` (host:port, by name), trying each address of a name
// in turn; the error reads like
// "dial tcp 127.0.0.1:2181: connect: connection refused".
boost::asio::awaitable<core::Result<tcp::socket>> zkConnect(const std::string& address) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto hp = http::SplitListenAddress(address);
  if (!hp) co_return core::Error::New("dial tcp: " + hp.error().message());
  boost::system::error_code ec;
  tcp::socket socket(ex);
  // An address literal needs no lookup (and no trip to the resolver's thread).
  if (auto literal = boost::asio::ip::make_address(hp->host, ec); !ec) {
    ec = co_await ConnectTo(socket, tcp::endpoint(literal, hp->port));
  } else {
    ec = {};
    tcp::resolver resolver(ex);
    auto endpoints = co_await resolver.async_resolve(hp->host, std::to_string(hp->port),
                                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return core::Error::New(fmt::format("dial tcp: lookup {}: {}", hp->host, asiox::ErrorText(ec)));
    ec = boost::asio::error::host_not_found;
    for (const auto& entry : endpoints) {
      ec = co_await ConnectTo(socket, entry.endpoint());
      if (!ec) break;
    }
  }
  if (ec) co_return core::Error::New(fmt::format("dial tcp {}: connect: {}", address, asiox::ErrorText(ec)));
  co_return std::move(socket);
}

// The exchange's one absolute deadline. When it passes, the timer's handler
// marks the exchange as expired and ends the connection's traffic, so that a
// pending write or read completes at once; the exchange detaches the
// descriptor before it closes the socket.
class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, int fd) : timer_(ex), state_(std::make_shared<State>()) {
    state_->traffic.Attach(fd);
    timer_.expires_after(kZkDeadline);
    timer_.async_wait([state = state_](const boost::system::error_code& ec) {
      if (ec) return;
      state->expired = true;
      state->traffic.EndTraffic();
    });
  }
  ~Deadline() { Detach(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool Expired() const { return state_->expired; }
  // After this the handler no longer touches the descriptor.
  void Detach() {
    state_->traffic.Detach();
    timer_.cancel();
  }

 private:
  struct State {
    asiox::TrafficStop traffic;
    std::atomic<bool> expired{false};
  };
  boost::asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The text of a failed write or read: a passed deadline reads "i/o timeout"
// whatever the interrupted call reported.
std::string TransferError(std::string_view op, const std::string& address, const boost::system::error_code& ec,
                          const Deadline& deadline) {
  return fmt::format("{} tcp {}: {}", op, address, deadline.Expired() ? "i/o timeout" : asiox::ErrorText(ec));
}

// Writes all of `data` with plain calls, waiting only while the socket's
// buffer is full (a four-letter word always goes at once).
boost::asio::awaitable<boost::system::error_code> WriteAll(tcp::socket& socket, std::string_view data) {
  boost::system::error_code ec;
  while (!data.empty()) {
    const ssize_t n = ::send(socket.native_handle(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await socket.async_wait(tcp::socket::wait_write, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) break;
    } else if (errno != EINTR) {
      ec = SystemError(errno);
      break;
    }
  }
  co_return ec;
}

}  // namespace

std::shared_ptr<const std::string> zkAddr() {
  std::lock_guard lock(Address().mu);
  return Address().value;
}

void SetZkAddr(std::string address) {
  auto replacement = std::make_shared<const std::string>(std::move(address));
  std::lock_guard lock(Address().mu);
  Address().value.swap(replacement);
}

namespace {

// Appends the lines of `chunk` to `reply`, keeping the unfinished last line
// in `line`. An error once a line passes kMaxLineBytes or the reply
// kMaxReplyBytes.
core::Error TakeLines(std::string_view chunk, std::string& line, std::string& reply) {
  if (reply.size() + line.size() + chunk.size() > kMaxReplyBytes) return core::Error::New("reading reply: reply too long");
  if (reply.empty()) reply.reserve(chunk.size() + chunk.size() / 8);  // a reply mostly comes in one piece
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (line.size() + piece.size() > kMaxLineBytes) return core::Error::New("reading reply: line too long");
    if (nl == std::string_view::npos) {
      line.append(piece);
      break;
    }
    if (line.empty()) {  // the whole line is in this piece: no copy through `line`
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      reply.append(piece);
    } else {
      line.append(piece);
      if (line.back() == '\r') line.pop_back();
      reply += line;
      line.clear();
    }
    reply += '\n';
    chunk.remove_prefix(nl + 1);
  }
  return {};
}

// The buffer a read fills. One per thread, not one in each exchange's
// coroutine frame (which would make every frame 16 kB larger): it is used
// only between a read and the taking of its lines, with no suspension in
// between.
std::span<char> ReadBuffer() {
  static thread_local std::array<char, 16384> buffer;
  return buffer;
}

}  // namespace

boost::asio::awaitable<std::pair<std::string, bool>> sendZkCommand(std::string command) {
  const auto address = zkAddr();
  logger::logf(LogLevel::Debug, "Connecting to Zookeeper at {}", *address);
  auto connected = co_await zkConnect(*address);
  if (!connected) {
    logger::logWithFields(LogLevel::Error, {{"error", connected.error()}}, "Unable to open connection to Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }
  // From here the socket closes on every way out, when it goes out of scope
  // (after the deadline, declared below it, has let go of its descriptor).
  tcp::socket socket = std::move(connected).value();
  Deadline deadline(socket.get_executor(), socket.native_handle());

  logger::logWithFields(LogLevel::Debug, {{"command", command}}, "Sending four letter word");
  const int fd = socket.native_handle();
  boost::system::error_code ec = co_await WriteAll(socket, command);
  if (ec || deadline.Expired()) {
    logger::logWithFields(LogLevel::Error, {{"error", core::Error::New(TransferError("write", *address, ec, deadline))}},
                          "Error sending command to Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }

  // The reply is read with plain calls until the socket has nothing more,
  // and only then waited for: a read that succeeds at once costs no trip
  // through the event loop. After a run of reads without a wait the loop
  // gets its turn, so that an endless stream cannot hold the thread.
  std::string reply;
  std::string line;  // the part of the current line read so far
  core::Error read_error;
  for (int reads_without_wait = 0;;) {
    const std::span<char> buf = ReadBuffer();
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    if (deadline.Expired()) {
      read_error = core::Error::New(TransferError("read", *address, SystemError(err), deadline));
      break;
    }
    if (n > 0) {
      read_error = TakeLines(std::string_view(buf.data(), static_cast<size_t>(n)), line, reply);
      if (read_error) break;
      if (++reads_without_wait < kReadsBeforeYield) continue;
      reads_without_wait = 0;
      co_await boost::asio::post(socket.get_executor(), boost::asio::use_awaitable);
      continue;
    }
    if (n == 0) {
      if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        reply += line;
        reply += '\n';
      }
      break;
    }
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      read_error = core::Error::New(TransferError("read", *address, SystemError(err), deadline));
      break;
    }
    reads_without_wait = 0;
    co_await socket.async_wait(tcp::socket::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec || deadline.Expired()) {
      read_error = core::Error::New(TransferError("read", *address, ec, deadline));
      break;
    }
  }
  deadline.Detach();
  boost::system::error_code ignored;
  socket.close(ignored);
  if (read_error) {
    logger::logWithFields(LogLevel::Error, {{"error", read_error}}, "Error parsing response from Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }
  logger::logParts(LogLevel::Debug, "Successfully retrieved reply");
  co_return std::pair<std::string, bool>{std::move(reply), true};
}

}  // namespace metrics
