#include "platform/http/connection.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "platform/asio/error_text.h"
#include "platform/http/wire_format.h"

namespace http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;

namespace {

Request FromWire(const bhttp::request<bhttp::string_body>& in) {
  Request req;
  req.headers.reserve(static_cast<size_t>(std::distance(in.begin(), in.end())));
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  req.version = in.version();
  for (const auto& field : in) req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  req.body = in.body();
  return req;
}

// Reads until the parser holds the request header (`body` false) or the
// whole request (`body` true). The end of the stream before any byte is
// end_of_stream, within a request partial_message. The parser bounds only
// what it has not taken yet, and refuses a field name or value over 65,533
// bytes by throwing, so the size of each part is bounded here: a header past
// `header_bytes` or with a field the parser refuses fails with header_limit;
// a body past `body_bytes` plus `header_bytes` on the wire (its data, chunk
// framing and trailer fields) or with a trailer field the parser refuses
// fails with body_limit.
asio::awaitable<boost::system::error_code> Read(const ServerLimits& limits, Socket& socket, beast::flat_buffer& buffer,
                                                Parser& parser, bool body) {
  const bhttp::error too_large = body ? bhttp::error::body_limit : bhttp::error::header_limit;
  const size_t bound = body ? limits.body_bytes + limits.header_bytes : limits.header_bytes;
  auto done = [&] { return body ? parser.is_done() : parser.is_header_done(); };
  boost::system::error_code ec;
  size_t taken = 0;
  for (;;) {
    while (buffer.size() > 0 && !done()) {
      size_t used = 0;
      try {
        used = parser.put(buffer.data(), ec);
      } catch (const std::length_error&) {
        co_return too_large;
      }
      buffer.consume(used);
      taken += used;
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return ec;
      if (used == 0) break;
    }
    if (done()) co_return ec;
    if (taken + buffer.size() >= bound) co_return too_large;
    const size_t room = std::clamp<size_t>(buffer.capacity() - buffer.size(), 4096, 65536);
    size_t n = co_await socket.async_read_some(buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      co_return parser.got_some() || buffer.size() > 0 ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    }
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

// Writes the header and body: as much as the socket takes at once, then the
// rest through the event loop.
asio::awaitable<boost::system::error_code> Write(Socket& socket, std::string_view head, std::string_view body) {
  std::array<asio::const_buffer, 2> parts{asio::buffer(head.data(), head.size()), asio::buffer(body.data(), body.size())};
  boost::system::error_code ec;
  size_t sent = socket.write_some(parts, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec) co_return ec;
  if (sent < head.size()) {
    parts[0] = asio::buffer(head.data() + sent, head.size() - sent);
  } else {
    parts[0] = asio::const_buffer();
    parts[1] = asio::buffer(body.data() + (sent - head.size()), body.size() - (sent - head.size()));
  }
  if (asio::buffer_size(parts) == 0) co_return ec;
  co_await asio::async_write(socket, parts, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<void> WriteError(Socket& socket, int status) {
  co_await Write(socket, ErrorAnswer(status), {});
}

// Closes our side for writing, then reads and drops what the client still
// sends for a short while, so that the answer is not lost to a reset caused
// by unread request bytes.
asio::awaitable<void> LingerClose(Socket& socket, beast::flat_buffer& buffer, const std::shared_ptr<Conn>& conn) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(500));
  timer.async_wait([conn](const boost::system::error_code& e) {
    if (!e) conn->traffic.EndTraffic();
  });
  size_t dropped = 0;
  while (dropped < (4u << 20)) {
    buffer.clear();
    size_t n = co_await socket.async_read_some(buffer.prepare(65536), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    dropped += n;
  }
  timer.cancel();
}

asio::awaitable<bool> ServeOne(Connections& server, Socket& socket, beast::flat_buffer& buffer,
                               const std::shared_ptr<Conn>& conn) {
  Parser parser;
  parser.header_limit(static_cast<uint32_t>(server.limits.header_bytes));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // set once the header tells the length
  // No handler reads request bodies: a body is read and dropped up to the
  // bound; past it (or announced past it) the request is still answered, then
  // the connection closed.
  bool body_dropped = false;
  boost::system::error_code ec = co_await Read(server.limits, socket, buffer, parser, /*body=*/false);
  if (ec) {
    if (int status = StatusForReadError(ec)) co_await WriteError(socket, status);
    co_return false;
  }
  if (auto length = parser.content_length(); length && *length > server.limits.body_bytes) body_dropped = true;
  parser.body_limit(server.limits.body_bytes);
  const auto& header = parser.get();
  if (header.version() != 10 && header.version() != 11) {
    co_await WriteError(socket, 505);
    co_return false;
  }
  // A transfer coding without chunked last leaves the body's length unknown:
  // the parser would take the body for the next request.
  if (header.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) {
    co_await WriteError(socket, 400);
    co_return false;
  }
  if (!body_dropped && header.version() == 11 && http::EqualsIgnoreCase(std::string_view(header[bhttp::field::expect].data(), header[bhttp::field::expect].size()), "100-continue")) {
    ec = co_await Write(socket, kContinue, {});
    if (ec) co_return false;
  }
  if (!body_dropped && !parser.is_done()) {
    ec = co_await Read(server.limits, socket, buffer, parser, /*body=*/true);
    if (ec == bhttp::error::body_limit) {
      body_dropped = true;
    } else if (ec) {
      if (int status = StatusForReadError(ec)) co_await WriteError(socket, status);
      co_return false;
    }
  }
  // While the handler runs (a scrape may wait seconds for ZooKeeper), the
  // connection holds the request alone: the parser's copy and a read
  // buffer with nothing more in it are let go.
  Request request;
  bool head = false, wants_keep_alive = false;
  unsigned version = 11;
  {
    bhttp::request<bhttp::string_body> wire = parser.release();
    head = wire.method() == bhttp::verb::head;
    wants_keep_alive = wire.keep_alive();
    version = wire.version();
    request = FromWire(wire);
  }
  if (buffer.size() == 0) buffer.shrink_to_fit();
  Response res;
  bool failed = false;
  try {
    res = co_await server.handler(std::move(request));
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) res = TextError(500, "Internal Server Error");
  const bool keep_alive = wants_keep_alive && !res.close && !body_dropped && !server.IsClosing();
  bool send_body = false;
  const std::string wire_header = WireHeader(res, version, keep_alive, head, send_body);
  ec = co_await Write(socket, wire_header, send_body ? std::string_view(res.body) : std::string_view());
  if (ec && res.on_write_error) res.on_write_error(core::Error::New("write tcp: " + asiox::ErrorText(ec)));
  if (!ec && body_dropped) co_await LingerClose(socket, buffer, conn);
  co_return !ec && keep_alive;
}

}  // namespace

asio::awaitable<void> Connections::Session(Socket socket, uint64_t id, std::shared_ptr<Conn> conn) {
  auto self = shared_from_this();
  struct Unregister {
    Connections* connections;
    uint64_t id;
    ~Unregister() { connections->Remove(id); }
  } unregister{this, id};
  boost::system::error_code ec;
  // Answers are first written straight away; only what the socket cannot
  // take at once waits for the event loop.
  socket.non_blocking(true, ec);
  // From here on Shutdown can end this connection's traffic; it may have
  // looked before the descriptor was attached, so look at `closing` after.
  conn->traffic.Attach(socket.native_handle());
  if (!IsClosing()) {
    beast::flat_buffer buffer;
    for (;;) {
      if (buffer.size() == 0) {
        // Idle until the first byte of the next request arrives, holding no
        // buffer meanwhile: an idle keep-alive connection costs only its
        // socket and this frame. The read itself is a plain one once the
        // socket is readable.
        buffer.shrink_to_fit();
        co_await socket.async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const size_t n = socket.read_some(buffer.prepare(4096), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) break;
        buffer.commit(n);
      }
      SetIdle(*conn, false);
      bool keep_going = false;
      try {
        keep_going = co_await ServeOne(*this, socket, buffer, conn);
      } catch (const std::exception&) {
        keep_going = false;
      }
      if (!keep_going || !SetIdle(*conn, true)) break;
    }
  }
  conn->traffic.Detach();
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace http
