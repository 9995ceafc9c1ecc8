#include "src/metrics/zk_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/asio/deadline_keeper.h"
#include "platform/asio/error_text.h"
#include "platform/asio/host_lookup.h"
#include "platform/asio/traffic_stop.h"
#include "platform/core/host_port.h"
#include "platform/tls/client_context.h"

namespace metrics {
namespace {

using tcp = boost::asio::ip::tcp;

boost::system::error_code SystemError(int err) { return {err, boost::system::system_category()}; }

}  // namespace

struct ZkConnection::TlsLayer {
  TlsLayer(tcp::socket& socket, boost::asio::ssl::context& context) : stream(socket, context) {}
  boost::asio::ssl::stream<tcp::socket&> stream;
  // A whole TLS record's worth: a smaller read would cost a trip through
  // the event loop for each piece of a decrypted record.
  std::array<char, 16384> buffer;
};

ZkConnection::ZkConnection(const boost::asio::any_io_executor& ex) : ex_(ex) {}

namespace {

// A descriptor that closes when it goes, whether its close ran or the event
// loop dropped it unrun at its end.
class ClosingDescriptor {
 public:
  explicit ClosingDescriptor(int fd) : fd_(fd) {}
  ClosingDescriptor(ClosingDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ClosingDescriptor& operator=(ClosingDescriptor&&) = delete;
  ~ClosingDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// Traffic stops that no one holds any more, for the next connections of
// the thread: a scrape's two exchanges then take no new ones.
constexpr size_t kSpareStops = 16;
std::vector<std::shared_ptr<asiox::TrafficStop>>& SpareStops() {
  static thread_local std::vector<std::shared_ptr<asiox::TrafficStop>> spare;
  return spare;
}

std::shared_ptr<asiox::TrafficStop> TakeStop() {
  auto& spare = SpareStops();
  if (spare.empty()) return std::make_shared<asiox::TrafficStop>();
  std::shared_ptr<asiox::TrafficStop> stop = std::move(spare.back());
  spare.pop_back();
  return stop;
}

// Keeps a detached stop for reuse, unless another holder (an expiry under
// way) still has it.
void GiveBack(std::shared_ptr<asiox::TrafficStop> stop) {
  auto& spare = SpareStops();
  if (stop.use_count() == 1 && spare.size() < kSpareStops) spare.push_back(std::move(stop));
}

// Closing a TCP connection costs some tens of microseconds, which the work
// its reply started (the next exchange, the answer to the scrape, written in
// the same turn of the loop) need not wait for: the close is posted for a
// later turn. A loop that ends first destroys the handler, which closes the
// descriptor all the same.
void CloseSoon(const boost::asio::any_io_executor& ex, int fd) {
  boost::asio::post(ex, [closing = ClosingDescriptor(fd)] {});
}

}  // namespace

ZkConnection::~ZkConnection() { Close(/*soon=*/true); }

void ZkConnection::Close(bool soon) {
  tls_.reset();  // before the socket it runs over
  if (traffic_) {  // the keeper lets go of the descriptor before it closes
    keeper_->Remove(deadline_at_, traffic_);
    traffic_->Detach();
    GiveBack(std::move(traffic_));
  }
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && peer_closed_) {
    // The server has closed its end and every byte of it has been read:
    // nothing is left to say, and an abortive close (a reset in place of
    // the closing handshake) spares both ends' kernels the work of that
    // handshake and the server's end its time in TIME_WAIT.
    const linger abortive{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  peer_closed_ = false;
  connect_pending_ = false;
  if (socket_) {
    // Its leaving the event loop (a system call) goes with the close.
    if (soon) {
      boost::asio::post(ex_, [socket = std::move(*socket_)]() mutable {
        boost::system::error_code ec;
        socket.close(ec);
      });
    } else {
      boost::system::error_code ec;
      socket_->close(ec);
    }
    socket_.reset();
    return;
  }
  if (fd < 0) return;
  if (soon) {
    CloseSoon(ex_, fd);
  } else {
    ::close(fd);
  }
}

tcp::socket* ZkConnection::Registered(boost::system::error_code& ec) {
  if (!socket_) {
    socket_.emplace(ex_);
    socket_->Adopt(endpoint_->protocol(), fd_, ec);
    if (ec) {
      socket_.reset();  // the descriptor stays ours, to close
      return nullptr;
    }
  }
  return &*socket_;
}

tcp::socket* ZkConnection::ForTimedWait(boost::system::error_code& ec) {
  tcp::socket* socket = Registered(ec);
  if (socket && !traffic_ && deadline_at_ != std::chrono::steady_clock::time_point::max()) {
    traffic_ = TakeStop();
    traffic_->Attach(fd_);
    keeper_ = &asiox::DeadlineKeeper::Of(ex_);
    keeper_->Add(ex_, deadline_at_, traffic_);
  }
  return socket;
}

void ZkConnection::StartDeadline(std::chrono::steady_clock::duration limit) {
  deadline_at_ = std::chrono::steady_clock::now() + limit;
}

bool ZkConnection::Expired() const { return std::chrono::steady_clock::now() >= deadline_at_; }

// A connection that is made at once (as on loopback, where the handshake is
// over before connect(2) returns) is taken without a trip through the event
// loop; otherwise the connection waits until the socket is writable.
boost::asio::awaitable<boost::system::error_code> ZkConnection::ConnectTo(const tcp::endpoint& endpoint) {
  bool connected = false;
  const boost::system::error_code ec = BeginConnect(endpoint, connected);
  if (ec || connected) co_return ec;
  co_return co_await EndConnect();
}

boost::system::error_code ZkConnection::BeginConnect(const tcp::endpoint& endpoint, bool& connected) {
  Close();
  endpoint_ = endpoint;
  fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  wakes_at_whole_reply_ = false;
  if (fd_ < 0) return SystemError(errno);
  connected = ::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
  if (!connected && errno != EINPROGRESS) return SystemError(errno);
  return {};
}

boost::asio::awaitable<boost::system::error_code> ZkConnection::EndConnect() {
  // What the socket reports now: POLLOUT when connected, POLLERR or POLLHUP
  // when the connection failed, nothing while it is still being made.
  pollfd at_once{fd_, POLLOUT, 0};
  const short ready = ::poll(&at_once, 1, 0) == 1 ? at_once.revents : 0;
  if (ready == POLLOUT) co_return boost::system::error_code();
  boost::system::error_code ec;
  if (ready == 0) {
    tcp::socket* socket = ForTimedWait(ec);
    if (!socket) co_return ec;
    co_await socket->async_wait(tcp::socket::wait_write, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  co_return SystemError(err);
}

void ZkConnection::BeginOpenLike(const ZkConnection& other) {
  if (!other.endpoint_ || other.fd_ < 0) return;
  Begun begun;
  begun.error = BeginConnect(*other.endpoint_, begun.connected);
  begun_ = begun;
}

core::Error ZkConnection::DialFailure(const std::string& address, const boost::system::error_code& ec) const {
  if (Expired()) return core::Error::New(fmt::format("dial tcp {}: i/o timeout", address));
  return core::Error::New(fmt::format("dial tcp {}: connect: {}", address, asiox::ErrorText(ec)));
}

boost::asio::awaitable<core::Error> ZkConnection::Open(const std::string& address, bool end_with_write) {
  auto hp = core::SplitHostPort(address);
  if (!hp) co_return core::Error::New("dial tcp: " + hp.error().message());
  boost::system::error_code ec;
  connect_failed_ = false;
  // A connect under way is ended here, or left for the first write.
  bool under_way = false;
  if (begun_) {  // begun ahead, to the server another exchange reached
    const Begun begun = *std::exchange(begun_, std::nullopt);
    ec = begun.error;
    under_way = !ec && !begun.connected;
  } else if (auto literal = boost::asio::ip::make_address(hp->host, ec); !ec) {
    // An address literal needs no lookup (and no trip to a lookup thread).
    bool connected = false;
    ec = BeginConnect(tcp::endpoint(literal, hp->port), connected);
    under_way = !ec && !connected;
  } else {
    const asiox::HostAddresses found = co_await asiox::LookUpHost(hp->host, std::to_string(hp->port), deadline_at_);
    if (found.error) {
      const std::string why = Expired() ? "i/o timeout" : asiox::ErrorText(found.error);
      co_return core::Error::New(fmt::format("dial tcp: lookup {}: {}", hp->host, why));
    }
    ec = boost::asio::error::host_not_found;
    for (const auto& entry : found.endpoints) {
      ec = co_await ConnectTo(entry.endpoint());
      if (!ec || Expired()) break;
    }
  }
  if (under_way) {
    if (end_with_write) {
      connect_pending_ = true;
    } else {
      ec = co_await EndConnect();
    }
  }
  if (ec || Expired()) {
    core::Error failure = DialFailure(address, ec);
    Close();
    co_return failure;
  }
  co_return core::Error();
}

boost::asio::awaitable<core::Error> ZkConnection::StartTls(tls::ClientContext& context, const std::string& name,
                                                            const std::string& address) {
  boost::system::error_code ec;
  tcp::socket* socket = ForTimedWait(ec);
  if (socket) {
    tls_ = std::make_unique<TlsLayer>(*socket, context.context());
    ec = context.Prepare(tls_->stream.native_handle(), name);
  }
  if (!ec) {
    co_await tls_->stream.async_handshake(boost::asio::ssl::stream_base::client,
                                          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  if (!ec && !Expired()) co_return core::Error();
  const std::string why =
      Expired() ? "i/o timeout" : tls::ClientContext::FailureText(tls_ ? tls_->stream.native_handle() : nullptr, ec);
  Close();
  co_return core::Error::New(fmt::format("tls handshake {}: {}", address, why));
}

boost::asio::awaitable<boost::system::error_code> ZkConnection::WriteAll(std::string_view data) {
  boost::system::error_code ec;
  if (tls_) {
    co_await boost::asio::async_write(tls_->stream, boost::asio::buffer(data.data(), data.size()),
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
  }
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      connect_pending_ = false;
      data.remove_prefix(static_cast<size_t>(n));
    } else if (connect_pending_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Still connecting: the connect is ended as Open would have.
      connect_pending_ = false;
      ec = co_await EndConnect();
      if (ec || Expired()) {
        connect_failed_ = true;
        break;
      }
    } else if (connect_pending_ && errno != EINTR) {
      // A socket whose connect failed reports that failure to the write.
      connect_pending_ = false;
      connect_failed_ = true;
      ec = SystemError(errno);
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Asio's own write tries once more under the descriptor's lock before
      // it waits, so a readiness seen in between is not lost.
      tcp::socket* socket = ForTimedWait(ec);
      if (!socket) break;
      const size_t written = co_await socket->async_write_some(
          boost::asio::buffer(data.data(), data.size()), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) break;
      data.remove_prefix(written);
    } else if (errno != EINTR) {
      ec = SystemError(errno);
      break;
    }
  }
  co_return ec;
}

boost::system::error_code ZkConnection::ReadNow(std::span<char> buf, std::string_view& got) {
  got = {};
  if (tls_) return boost::asio::error::would_block;
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) {
      got = std::string_view(buf.data(), static_cast<size_t>(n));
      if (n == 0) peer_closed_ = true;
      return {};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return boost::asio::error::would_block;
    if (errno != EINTR) return SystemError(errno);
  }
}

// The wait goes through the event loop; the read after it is a plain one,
// straight into the buffer of the thread that the wait resumes on (which
// need not be the one it started on). A read through Asio would first try
// once before it waits, in vain after a command, and would need a buffer
// that lasts through the wait.
boost::asio::awaitable<boost::system::error_code> ZkConnection::WaitAndRead(ThreadBuffer buffer,
                                                                           std::string_view& got,
                                                                           bool at_first_bytes) {
  boost::system::error_code ec;
  got = {};
  tcp::socket* socket = ForTimedWait(ec);
  if (!socket) co_return ec;
  if (tls_) {
    const size_t n = co_await tls_->stream.async_read_some(boost::asio::buffer(tls_->buffer.data(), tls_->buffer.size()),
                                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::eof) co_return boost::system::error_code();
    got = std::string_view(tls_->buffer.data(), n);
    co_return ec;
  }
  if (!wakes_at_whole_reply_ && !at_first_bytes) {
    // A wait for a reply wakes once the reply is whole (or long), not at
    // each piece. Set at the first wait, not when connecting: the command
    // goes out a system call sooner. Only the wake-ups change; a failure
    // leaves them as they were.
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &kWakeAtBytes, sizeof kWakeAtBytes);
    wakes_at_whole_reply_ = true;
  }
  for (;;) {
    co_await socket->async_wait(tcp::socket::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return ec;
    ec = ReadNow(buffer(), got);
    if (ec != boost::asio::error::would_block) co_return ec;
  }
}

}  // namespace metrics
