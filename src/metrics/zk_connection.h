// ZkConnection: the TCP connection of one four-letter-word exchange, used by
// one coroutine at a time, under one absolute deadline set before Open and
// covering the name lookup, the connect, the write and every read. Reads and
// writes are plain non-blocking calls; the descriptor joins the event loop,
// and the deadline goes to the event loop's DeadlineKeeper, only when a call
// would block (a connect in progress, WriteAll, WaitAndRead). So an exchange
// whose calls all succeed at once, as on loopback, costs the event loop
// nothing. When the deadline passes during a wait, the connection's traffic
// is ended (or the lookup given up) and the wait completes at once. The
// destructor ends the connection (the keeper never touches it after that)
// and closes its descriptor on a later turn of the event loop, off the path
// of the work its reply started. A plain connection read to the end of the
// server's stream closes with a reset (SO_LINGER 0): the server, which
// closed first, has nothing more to hear; any other closes as usual.
// After StartTls the connection carries TLS: the handshake, every write and
// every read go through the TLS layer and the event loop, under the same
// deadline. A plain connection wakes a waiting read only once kWakeAtBytes
// have come, or the end of the stream, a failure or the deadline: a reply
// that ZooKeeper sends in several pieces then costs one wait, not one each.
//
// What this hand-built fast path gains, measured by bench/scrape.sh against a
// real ZooKeeper 3.8 beside the same exchange made through Asio alone (the
// descriptor registered at once, every read and write Asio's own): the
// service's CPU per scrape 397 us against 540 us (system time 223 us against
// 360 us: no epoll registration, no reactor hand-off), 489 k instructions
// against 508 k, and a scrape ratio of 1.48 against 1.50. Drop it only with
// figures that show it no longer pays.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/asio/adopted_socket.h"
#include "platform/core/error.h"

namespace asiox {
class DeadlineKeeper;
class TrafficStop;
}  // namespace asiox

namespace tls {
class ClientContext;
}  // namespace tls

namespace metrics {

class ZkConnection {
 public:
  // A reply this long wakes a waiting read before its end (SO_RCVLOWAT); a
  // peer that fills the socket's buffer wakes it too.
  static constexpr int kWakeAtBytes = 64 * 1024;

  explicit ZkConnection(const boost::asio::any_io_executor& ex);
  ZkConnection(const ZkConnection&) = delete;
  ZkConnection& operator=(const ZkConnection&) = delete;
  ~ZkConnection();

  // Connects to `address` ("host:port", by name) within the deadline, trying
  // each address of a name in turn; the error reads like
  // "dial tcp 127.0.0.1:2181: connect: connection refused", or
  // "dial tcp 127.0.0.1:2181: i/o timeout" once the deadline passed.
  // After BeginOpenLike, Open only ends the connect begun there. With
  // `end_with_write`, a connect to an address literal (or one begun ahead)
  // that is still under way is left for the first WriteAll to end: on a
  // plain connection the first write tells by itself whether the connect
  // was made, which spares a system call. ConnectFailed() then tells
  // whether that write failed because the connect did, and DialFailure
  // gives the error as Open would have.
  boost::asio::awaitable<core::Error> Open(const std::string& address, bool end_with_write = false);
  bool ConnectFailed() const { return connect_failed_; }
  core::Error DialFailure(const std::string& address, const boost::system::error_code& ec) const;

  // Begins, without waiting, a connect to the server that `other` is
  // connected to (the endpoint its Open took, so no second name lookup):
  // for the exchange after other's, whose Open then ends it. A failure at
  // once is kept for that Open to report. Nothing when `other` is not
  // connected.
  void BeginOpenLike(const ZkConnection& other);

  // Makes the open connection a TLS one: the handshake with the server
  // `name` (its certificate checked as `context` says), within the deadline.
  // The error reads like "tls handshake 127.0.0.1:2281: certificate verify
  // failed: hostname mismatch", or "... i/o timeout" once the deadline passed.
  boost::asio::awaitable<core::Error> StartTls(tls::ClientContext& context, const std::string& name,
                                               const std::string& address);

  const boost::asio::any_io_executor& executor() const { return ex_; }

  // Starts the one absolute deadline, `limit` from now (before Open); Expired()
  // tells whether it has passed.
  void StartDeadline(std::chrono::steady_clock::duration limit);
  bool Expired() const;

  // Writes all of `data`, waiting only while the socket's buffer is full.
  boost::asio::awaitable<boost::system::error_code> WriteAll(std::string_view data);
  // Reads what is there into `buf`, without waiting: `got` holds the bytes,
  // or is empty at the end of the stream; the error `would_block` when
  // nothing is there yet (and always over TLS).
  boost::system::error_code ReadNow(std::span<char> buf, std::string_view& got);
  // The buffer of the calling thread that a read after a wait fills.
  using ThreadBuffer = std::span<char> (*)();
  // Waits until the socket has bytes, the end of the stream or an error,
  // then reads, as ReadNow does, into the buffer that `buffer` gives on the
  // thread the wait resumes on (over TLS into the connection's own buffer,
  // valid until the next wait). `got` is empty at the end of the stream.
  // A plain connection's first wait wakes once the reply is whole (or
  // long); with `at_first_bytes` it wakes at the first bytes, and the next
  // wait once the reply is whole.
  boost::asio::awaitable<boost::system::error_code> WaitAndRead(ThreadBuffer buffer, std::string_view& got,
                                                                bool at_first_bytes = false);

 private:
  // Connects this connection's descriptor to `endpoint`.
  boost::asio::awaitable<boost::system::error_code> ConnectTo(const boost::asio::ip::tcp::endpoint& endpoint);
  // The first half of ConnectTo: the descriptor made and connect(2) called;
  // an error when that failed at once. `connected` tells whether the
  // connection was made at once.
  boost::system::error_code BeginConnect(const boost::asio::ip::tcp::endpoint& endpoint, bool& connected);
  // The second half: waits, within the deadline, for a connect begun and
  // not made at once.
  boost::asio::awaitable<boost::system::error_code> EndConnect();
  // The socket, registered with the event loop; null with `ec` set when
  // the descriptor cannot join it.
  boost::asio::ip::tcp::socket* Registered(boost::system::error_code& ec);
  // Registered(), with the deadline handed to the keeper.
  boost::asio::ip::tcp::socket* ForTimedWait(boost::system::error_code& ec);
  // Ends the connection; `soon`: its descriptor is closed once the event
  // loop has run the work that is ready, not now (the destructor's way).
  void Close(bool soon = false);

  boost::asio::any_io_executor ex_;
  int fd_ = -1;
  std::optional<boost::asio::ip::tcp::endpoint> endpoint_;  // of the last connect begun
  // A connect begun by BeginOpenLike, for Open to end: its error at once,
  // or whether it was made at once.
  struct Begun {
    boost::system::error_code error;
    bool connected = false;
  };
  std::optional<Begun> begun_;
  std::optional<asiox::AdoptedSocket> socket_;  // once the descriptor joins the event loop
  std::chrono::steady_clock::time_point deadline_at_ = std::chrono::steady_clock::time_point::max();
  // Once a wait needs the deadline: the socket's traffic stop, which the
  // event loop's keeper ends when the deadline passes.
  std::shared_ptr<asiox::TrafficStop> traffic_;
  asiox::DeadlineKeeper* keeper_ = nullptr;  // that holds traffic_
  bool wakes_at_whole_reply_ = false;  // SO_RCVLOWAT set (plain connections only)
  bool peer_closed_ = false;           // a plain connection read to the server's end
  bool connect_pending_ = false;       // left by Open for WriteAll to end
  bool connect_failed_ = false;        // WriteAll found that connect failed
  struct TlsLayer;
  std::unique_ptr<TlsLayer> tls_;  // after StartTls
};

}  // namespace metrics
