// The four-letter-word client: one exchange with the ZooKeeper server at a
// given address, under one absolute five-second deadline that covers the name
// lookup, the connect, the write and every read; exactly the command's bytes
// on the wire; the reply read line by line to the end of the stream, each line
// ending in one line feed (a carriage return before it dropped), at most
// 65,535 bytes a line and 16 MiB in all. The connection is closed on every
// path. Over TLS the deadline covers the handshake too.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tls {
class ClientContext;
}  // namespace tls

namespace logger {
class HeldLines;
}  // namespace logger

namespace metrics {

class ZkConnection;

// How the exchanges go over TLS: the client's context, and the name the
// server's certificate must carry (empty: the host of the address).
struct TlsTarget {
  std::shared_ptr<tls::ClientContext> context;
  std::string server_name;
};

inline constexpr std::chrono::seconds kZkDeadline{5};
inline constexpr size_t kMaxLineBytes = 65535;
// A whole reply: about a thousand times what a ZooKeeper server sends, so
// that a peer that never stops sending cannot exhaust the memory.
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// When a connection ahead is begun: once the first exchange's command is
// written, or once the first bytes of its reply came.
enum class AheadAt { kCommandWritten, kFirstBytes };

// A connection to the server of one exchange, begun while that exchange's
// reply is awaited, for the exchange that follows it: its connect then
// overlaps the first exchange, and nothing is sent on it before the second
// exchange takes it. Dropped unused, it closes having sent nothing.
class ConnectionAhead {
 public:
  ConnectionAhead();  // begun once the command is written
  explicit ConnectionAhead(AheadAt at);
  ~ConnectionAhead();
  ConnectionAhead(ConnectionAhead&&) noexcept;
  ConnectionAhead& operator=(ConnectionAhead&&) noexcept;

 private:
  friend class ZkExchange;
  AheadAt at_ = AheadAt::kCommandWritten;
  std::unique_ptr<ZkConnection> connection_;
};

// One exchange in two steps, for a caller with work to do while the server
// answers: Send opens the connection (or takes one begun ahead) and writes
// the command, Receive reads the reply. Each logs its failures as
// SendZkCommand does. Movable; the connection closes with the exchange.
class ZkExchange {
 public:
  // With `tls`, the exchange goes over TLS (the target is copied).
  ZkExchange(std::string address, const TlsTarget* tls);
  ~ZkExchange();
  ZkExchange(ZkExchange&&) noexcept;
  ZkExchange& operator=(ZkExchange&&) noexcept;

  // Whether the command went out. With `ahead`, a connection to the same
  // server (the endpoint this exchange reached: no second name lookup) is
  // begun for the exchange after this one and left there: once the command
  // is written, or once the first bytes of the reply come (in Receive, which
  // `ahead` must then outlive), as `ahead` asks. With a connection in
  // `begun`, the exchange goes over that one, which must have been begun
  // for the same address; its deadline starts here. `lead` logs the lines
  // that go ahead of the exchange's own: like them, once the command is out
  // (the server then works on its reply), or ahead of a failure's line.
  boost::asio::awaitable<bool> Send(std::string command, ConnectionAhead* ahead = nullptr, ConnectionAhead begun = {},
                                    std::function<void()> lead = {});
  // The reply with true, or "" with false. Only after a Send that went out.
  // With `held`, the line that tells the reply was read is held there.
  boost::asio::awaitable<std::pair<std::string, bool>> Receive(logger::HeldLines* held = nullptr);

 private:
  // Begins the connection of `ahead_` like `connection`, and forgets it.
  void BeginAhead(const ZkConnection& connection);

  std::string address_;
  std::optional<TlsTarget> tls_;
  std::unique_ptr<ZkConnection> connection_;
  ConnectionAhead* ahead_ = nullptr;  // to begin once the reply's first bytes come
};

// Sends `command` to `address` ("host:port"), over TLS when `tls` is given,
// and returns the reply with true, or "" with false after logging the
// failure ("Unable to open connection to Zookeeper", a failed handshake
// included, "Error sending command to Zookeeper", "Error parsing response
// from Zookeeper", each with the field "error"). `ahead`, `begun` and
// `lead` as ZkExchange::Send has them, `held` as Receive has it.
boost::asio::awaitable<std::pair<std::string, bool>> SendZkCommand(std::string address, std::string command,
                                                                   const TlsTarget* tls = nullptr,
                                                                   ConnectionAhead* ahead = nullptr,
                                                                   ConnectionAhead begun = {},
                                                                   std::function<void()> lead = {},
                                                                   logger::HeldLines* held = nullptr);

}  // namespace metrics
