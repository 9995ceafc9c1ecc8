#include "src/metrics/zk_client.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "platform/asio/error_text.h"
#include "platform/core/host_port.h"
#include "src/logger/held_lines.h"
#include "src/logger/log.h"
#include "src/metrics/zk_connection.h"
#include "src/texts/fixed_texts.h"

namespace metrics {
namespace {

using logger::LogLevel;

// Reads in a row before the exchange lets the event loop run other work.
constexpr int kReadsBeforeYield = 8;

// The text of a failed write or read: a passed deadline reads "i/o timeout"
// whatever the interrupted call reported.
std::string TransferError(std::string_view op, const std::string& address, const boost::system::error_code& ec,
                          const ZkConnection& connection) {
  return fmt::format("{} tcp {}: {}", op, address, connection.Expired() ? "i/o timeout" : asiox::ErrorText(ec));
}

// Appends the lines of `chunk` to `reply`, keeping the unfinished last line
// in `line`. An error once a line passes kMaxLineBytes or the reply
// kMaxReplyBytes.
// Kept out of line (a call for each piece read), so that scrape_instructions
// can count it on its own.
[[gnu::noinline]] core::Error TakeLines(std::string_view chunk, std::string& line, std::string& reply) {
  if (reply.size() + line.size() + chunk.size() > kMaxReplyBytes) return core::Error::New("reading reply: reply too long");
  // Grown once for each piece, by the piece and an eighth: a reply comes in
  // a few pieces (the first bytes after a wait, then the rest at once).
  if (reply.capacity() < reply.size() + chunk.size()) reply.reserve(reply.size() + chunk.size() + chunk.size() / 8);
  // The usual piece, once the line the last piece left unfinished is done:
  // whole lines with no carriage return, none of them longer than the
  // piece. They go in at once; the unfinished last line goes on below.
  bool bulk = chunk.size() <= kMaxLineBytes && chunk.find('\r') == std::string_view::npos;
  while (!chunk.empty()) {
    if (bulk && line.empty()) {
      bulk = false;
      const size_t last_nl = chunk.rfind('\n');
      if (last_nl != std::string_view::npos) {
        reply.append(chunk.substr(0, last_nl + 1));
        chunk.remove_prefix(last_nl + 1);
        if (chunk.empty()) break;
      }
    }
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
// between (a waited read takes it after the wait, on the thread it resumes
// on). Made on a thread's first read, not with every thread of the
// process (as a thread_local array would be).
std::span<char> ReadBuffer() {
  static thread_local std::unique_ptr<std::array<char, 16384>> buffer;
  if (!buffer) buffer = std::make_unique<std::array<char, 16384>>();
  return *buffer;
}

// Logs a failed exchange. Over plain TCP the reason is an error field,
// which the log file leaves out; over TLS, where an operator must read why a
// certificate or a handshake failed, it is a text field, which the file
// keeps.
void LogFailure(const TlsTarget* tls, const core::Error& err, const char* message) {
  if (tls) {
    logger::LogWithFields(LogLevel::Error, {{"error", err.message()}}, message);
  } else {
    logger::LogWithFields(LogLevel::Error, {{"error", err}}, message);
  }
}

// The name the server's certificate must carry.
std::string ServerName(const TlsTarget& tls, const std::string& address) {
  if (!tls.server_name.empty()) return tls.server_name;
  auto hp = core::SplitHostPort(address);
  return hp ? hp->host : std::string();
}

}  // namespace

ConnectionAhead::ConnectionAhead() = default;
ConnectionAhead::ConnectionAhead(AheadAt at) : at_(at) {}
ConnectionAhead::~ConnectionAhead() = default;
ConnectionAhead::ConnectionAhead(ConnectionAhead&&) noexcept = default;
ConnectionAhead& ConnectionAhead::operator=(ConnectionAhead&&) noexcept = default;

ZkExchange::ZkExchange(std::string address, const TlsTarget* tls) : address_(std::move(address)) {
  if (tls) tls_ = *tls;
}
ZkExchange::~ZkExchange() = default;
ZkExchange::ZkExchange(ZkExchange&&) noexcept = default;
ZkExchange& ZkExchange::operator=(ZkExchange&&) noexcept = default;

boost::asio::awaitable<bool> ZkExchange::Send(std::string command, ConnectionAhead* ahead, ConnectionAhead begun,
                                              std::function<void()> lead) {
  // The lines of the connect and the write (and those of `lead` before
  // them) go out once the command is written, while the server works out
  // its reply; on a failure, ahead of the failure's line. Their order is
  // the same either way.
  auto log_connecting = [&] {
    if (lead) lead();
    logger::Logf(LogLevel::Debug, texts::kConnecting, address_);
  };
  auto log_sending = [&] {
    if (!logger::Logger::Instance().Enabled(LogLevel::Debug)) return;  // no fields made for nothing
    logger::LogWithFields(LogLevel::Debug, {{"command", command}}, texts::kSending);
  };
  const TlsTarget* tls = tls_ ? &*tls_ : nullptr;
  // A failure's lines: those of the exchange so far, then the failure's own.
  auto fail = [&](const core::Error& err, const char* message, bool sending) {
    log_connecting();
    if (sending) log_sending();
    LogFailure(tls, err, message);
  };
  connection_ = std::move(begun.connection_);
  if (!connection_) connection_ = std::make_unique<ZkConnection>(co_await boost::asio::this_coro::executor);
  ZkConnection& connection = *connection_;
  // One deadline for the whole exchange, from the name lookup on: a host
  // that drops connection attempts, or a resolver that never answers, holds
  // the scrape no longer than a server that never replies. (A connection
  // begun ahead waits for nothing before it is taken: its connect counts
  // from here.)
  connection.StartDeadline(kZkDeadline);
  // Over plain TCP a connect under way is ended by the write.
  core::Error err = co_await connection.Open(address_, /*end_with_write=*/!tls);
  if (!err && tls) err = co_await connection.StartTls(*tls->context, ServerName(*tls, address_), address_);
  if (err) {
    fail(err, texts::kConnectFailed, false);
    co_return false;
  }

  boost::system::error_code ec = co_await connection.WriteAll(command);
  if (connection.ConnectFailed()) {
    fail(connection.DialFailure(address_, ec), texts::kConnectFailed, false);
    co_return false;
  }
  if (ec || connection.Expired()) {
    fail(core::Error::New(TransferError("write", address_, ec, connection)), texts::kSendFailed, true);
    co_return false;
  }
  if (ahead) {
    ahead_ = ahead;
    if (ahead->at_ == AheadAt::kCommandWritten) BeginAhead(connection);  // while the server works out its reply
  }
  {
    logger::LineBatch batch;  // one write for the lines of the exchange's start
    log_connecting();
    log_sending();
  }
  co_return true;
}

void ZkExchange::BeginAhead(const ZkConnection& connection) {
  ahead_->connection_ = std::make_unique<ZkConnection>(connection.executor());
  ahead_->connection_->BeginOpenLike(connection);
  ahead_ = nullptr;
}

boost::asio::awaitable<std::pair<std::string, bool>> ZkExchange::Receive(logger::HeldLines* held) {
  const TlsTarget* tls = tls_ ? &*tls_ : nullptr;
  ZkConnection& connection = *connection_;
  const std::string& address = address_;
  boost::system::error_code ec;
  // The reply is read with plain calls until the socket has nothing more,
  // and only then waited for: a read that succeeds at once costs no trip
  // through the event loop. After a run of reads without a wait the loop
  // gets its turn, so that an endless stream cannot hold the thread.
  std::string reply;
  std::string line;  // the part of the current line read so far
  core::Error read_error;
  // The first read waits at once: no server has its answer ready the
  // moment the command is sent.
  for (int reads_without_wait = 0, reads = 0;; reads++) {
    std::string_view got;
    ec = reads == 0 ? boost::asio::error::would_block : connection.ReadNow(ReadBuffer(), got);
    if (ec == boost::asio::error::would_block) {
      reads_without_wait = 0;
      ec = co_await connection.WaitAndRead(&ReadBuffer, got, /*at_first_bytes=*/ahead_ != nullptr);
    } else if (!ec) {
      ++reads_without_wait;
    }
    if (ec || connection.Expired()) {
      read_error = core::Error::New(TransferError("read", address, ec, connection));
      break;
    }
    if (got.empty()) {  // the end of the stream
      if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        reply += line;
        reply += '\n';
      }
      break;
    }
    if (ahead_) BeginAhead(connection);
    read_error = TakeLines(got, line, reply);
    if (read_error) break;
    if (reads_without_wait >= kReadsBeforeYield) {
      reads_without_wait = 0;
      co_await boost::asio::post(connection.executor(), boost::asio::use_awaitable);
    }
  }
  ahead_ = nullptr;  // no reply came: nothing follows
  if (read_error) {
    LogFailure(tls, read_error, texts::kReadFailed);
    co_return std::pair<std::string, bool>{"", false};
  }
  logger::LogPartsOrHold(held, LogLevel::Debug, texts::kReplyRead);
  co_return std::pair<std::string, bool>{std::move(reply), true};
}

boost::asio::awaitable<std::pair<std::string, bool>> SendZkCommand(std::string address, std::string command,
                                                                   const TlsTarget* tls, ConnectionAhead* ahead,
                                                                   ConnectionAhead begun, std::function<void()> lead,
                                                                   logger::HeldLines* held) {
  ZkExchange exchange(std::move(address), tls);
  if (!co_await exchange.Send(std::move(command), ahead, std::move(begun), std::move(lead))) {
    co_return std::pair<std::string, bool>{"", false};
  }
  co_return co_await exchange.Receive(held);
}

}  // namespace metrics
