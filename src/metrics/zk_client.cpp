#include "src/metrics/zk_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <mutex>

#include "platform/asio/error_text.h"
#include "platform/http/listen_address.h"
#include "src/logger/log.h"

namespace metrics {
namespace {

using logger::LogLevel;
using tcp = boost::asio::ip::tcp;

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

// Connects to `address` (host:port, by name); the error reads like
// "dial tcp 127.0.0.1:2181: connect: connection refused".
boost::asio::awaitable<core::Result<boost::beast::tcp_stream>> zkConnect(const std::string& address) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto hp = http::SplitListenAddress(address);
  if (!hp) co_return core::Error::New("dial tcp: " + hp.error().message());
  boost::system::error_code ec;
  boost::beast::tcp_stream stream(ex);
  // An address literal needs no lookup (and no trip to the resolver's thread).
  if (auto literal = boost::asio::ip::make_address(hp->host, ec); !ec) {
    co_await stream.async_connect(tcp::endpoint(literal, hp->port),
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  } else {
    ec = {};
    tcp::resolver resolver(ex);
    auto endpoints = co_await resolver.async_resolve(hp->host, std::to_string(hp->port),
                                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return core::Error::New(fmt::format("dial tcp: lookup {}: {}", hp->host, asiox::ErrorText(ec)));
    co_await stream.async_connect(endpoints, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  if (ec) co_return core::Error::New(fmt::format("dial tcp {}: connect: {}", address, asiox::ErrorText(ec)));
  co_return std::move(stream);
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

// The exchange itself. It runs on a strand of its own: the stream's deadline
// handler closes the stream, and must never run beside the exchange's steps.
boost::asio::awaitable<std::pair<std::string, bool>> Exchange(std::string command) {
  const auto address = zkAddr();
  logger::logf(LogLevel::Debug, "Connecting to Zookeeper at {}", *address);
  auto connected = co_await zkConnect(*address);
  if (!connected) {
    logger::logWithFields(LogLevel::Error, {{"error", connected.error()}}, "Unable to open connection to Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }
  boost::beast::tcp_stream stream = std::move(connected).value();
  // From here the stream closes on every way out, when it goes out of scope.
  stream.expires_after(kZkDeadline);

  logger::logWithFields(LogLevel::Debug, {{"command", command}}, "Sending four letter word");
  boost::system::error_code ec;
  co_await boost::asio::async_write(stream, boost::asio::buffer(command),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) {
    logger::logWithFields(LogLevel::Error, {{"error", core::Error::New("write tcp " + *address + ": " + asiox::ErrorText(ec))}},
                          "Error sending command to Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }

  std::string reply;
  std::string line;  // the part of the current line read so far
  char buf[16384];
  core::Error read_error;
  for (;;) {
    size_t n = co_await stream.async_read_some(boost::asio::buffer(buf),
                                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::string_view chunk(buf, n);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (line.size() + piece.size() > kMaxLineBytes) {
        line.append(piece.substr(0, kMaxLineBytes + 1 - line.size()));  // marks the line as too long
        break;
      }
      line.append(piece);
      if (nl == std::string_view::npos) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reply += line;
      reply += '\n';
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
    if (line.size() > kMaxLineBytes) {
      read_error = core::Error::New("reading reply: line too long");
      break;
    }
    if (ec == boost::asio::error::eof) {
      if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        reply += line;
        reply += '\n';
      }
      break;
    }
    if (ec) {
      read_error = core::Error::New("read tcp " + *address + ": " + asiox::ErrorText(ec));
      break;
    }
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
  if (read_error) {
    logger::logWithFields(LogLevel::Error, {{"error", read_error}}, "Error parsing response from Zookeeper");
    co_return std::pair<std::string, bool>{"", false};
  }
  logger::logParts(LogLevel::Debug, "Successfully retrieved reply");
  co_return std::pair<std::string, bool>{std::move(reply), true};
}

}  // namespace

boost::asio::awaitable<std::pair<std::string, bool>> sendZkCommand(std::string command) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(ex), Exchange(std::move(command)),
                                           boost::asio::use_awaitable);
}

}  // namespace metrics
