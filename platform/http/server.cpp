#include "platform/asio/error_text.h"
#include "platform/asio/traffic_stop.h"
#include "platform/http/server.h"
#include "platform/http/wire_format.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <future>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/core/host_port.h"

namespace http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
// Connections run on the io_context's own executor: no strand, since each
// connection's operations are already sequential.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using Parser = bhttp::request_parser<bhttp::string_body>;

namespace {

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::connection_reset;
}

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

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& c, std::string a, Handler h, ServerLimits l)
      : ioc(c), address(std::move(a)), handler(std::move(h)), limits(l), accept_strand(asio::make_strand(c)) {}

  // One connection's state, shared between its session and Shutdown (or the
  // lingering close's timer) on other threads. Those never touch the socket
  // object: they end its traffic with shutdown(2) on the descriptor, which the
  // session then sees as the end of the stream, and the session detaches the
  // descriptor under the lock before it closes it.
  struct Conn {
    std::atomic<bool> idle{true};
    asiox::TrafficStop traffic;
  };

  asio::io_context& ioc;
  const std::string address;
  const Handler handler;
  const ServerLimits limits;
  Strand accept_strand;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> closing{false};

  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<tcp::acceptor> acceptor;  // guarded by mu; used on accept_strand
  uint64_t next_id = 0;                     // guarded by mu
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;  // guarded by mu
  std::promise<core::Error> served;

  core::Result<std::unique_ptr<tcp::acceptor>> Open();
  asio::awaitable<void> AcceptLoop();
  void StartSession(Socket socket);
  asio::awaitable<void> Session(Socket socket, uint64_t id, std::shared_ptr<Conn> conn);
  asio::awaitable<bool> ServeOne(Socket& socket, beast::flat_buffer& buffer, const std::shared_ptr<Conn>& conn);
  asio::awaitable<boost::system::error_code> Read(Socket& socket, beast::flat_buffer& buffer, Parser& parser,
                                                  bool body);
  asio::awaitable<boost::system::error_code> Write(Socket& socket, std::string_view head, std::string_view body);
  asio::awaitable<void> WriteError(Socket& socket, int status);
  asio::awaitable<void> LingerClose(Socket& socket, beast::flat_buffer& buffer, const std::shared_ptr<Conn>& conn);

  bool IsClosing() const { return closing.load(); }
  // Marks the connection idle or busy; false when it went idle while the
  // server is closing. (The session stores `idle` before it reads `closing`,
  // Shutdown stores `closing` before it reads `idle`: one of them sees the
  // other, so an idle connection is never left open by a shutdown.)
  bool SetIdle(Conn& conn, bool idle) {
    conn.idle.store(idle);
    return !(idle && closing.load());
  }
  void Remove(uint64_t id) {
    std::lock_guard lock(mu);
    conns.erase(id);
    cv.notify_all();
  }
};

core::Result<std::unique_ptr<tcp::acceptor>> Server::Impl::Open() {
  auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    return core::Error::New(fmt::format("listen tcp {}: {}: {}", address, op, asiox::ErrorText(ec)));
  };
  auto hp = core::SplitHostPort(address);
  if (!hp) return core::Error::New("listen tcp: " + hp.error().message());

  std::vector<tcp::endpoint> candidates;
  boost::system::error_code ec;
  if (hp->host.empty() || hp->host == "0.0.0.0" || hp->host == "::") {
    // Every local address: one dual-stack socket where the system has IPv6.
    candidates.emplace_back(asio::ip::address_v6::any(), hp->port);
    if (hp->host != "::") candidates.emplace_back(asio::ip::address_v4::any(), hp->port);
  } else {
    auto literal = asio::ip::make_address(hp->host, ec);
    if (!ec) {
      candidates.emplace_back(literal, hp->port);
    } else {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(hp->host, std::to_string(hp->port), ec);
      if (ec) return core::Error::New(fmt::format("listen tcp: lookup {}: {}", hp->host, asiox::ErrorText(ec)));
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
      }
      for (const auto& r : results) {
        if (r.endpoint().address().is_v6()) candidates.push_back(r.endpoint());
      }
      if (candidates.empty()) return core::Error::New(fmt::format("listen tcp: lookup {}: no such host", hp->host));
      candidates.resize(1);
    }
  }

  core::Error last;
  for (const auto& ep : candidates) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    acc->open(ep.protocol(), ec);
    if (ec) {
      last = fail("socket", ec);
      continue;  // no IPv6 here: try the next candidate
    }
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc->set_option(asio::ip::v6_only(false), ec);
    acc->set_option(asio::socket_base::reuse_address(true), ec);
    acc->bind(ep, ec);
    if (ec) return fail("bind", ec);
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    port = acc->local_endpoint(ec).port();
    return acc;
  }
  return last;
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  auto self = shared_from_this();
  core::Error result = core::Error::New(std::string(kErrServerClosed));
  std::chrono::milliseconds backoff{0};
  for (;;) {
    boost::system::error_code ec;
    Socket socket = co_await acceptor->async_accept(ioc.get_executor(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (IsClosing()) break;
      if (IsTemporaryAcceptError(ec)) {
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
        asio::steady_timer timer(ioc, backoff);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      result = core::Error::New(fmt::format("accept tcp {}: {}", address, asiox::ErrorText(ec)));
      break;
    }
    backoff = std::chrono::milliseconds(0);
    StartSession(std::move(socket));
  }
  served.set_value(result);
}

void Server::Impl::StartSession(Socket socket) {
  uint64_t id = 0;
  auto conn = std::make_shared<Conn>();
  {
    std::lock_guard lock(mu);
    if (closing) {
      boost::system::error_code ec;
      socket.close(ec);
      return;
    }
    id = next_id++;
    conns.emplace(id, conn);
  }
  asio::co_spawn(ioc, Session(std::move(socket), id, conn), asio::detached);
}

asio::awaitable<void> Server::Impl::Session(Socket socket, uint64_t id, std::shared_ptr<Conn> conn) {
  auto self = shared_from_this();
  struct Unregister {
    Impl* impl;
    uint64_t id;
    ~Unregister() { impl->Remove(id); }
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
        // Idle until the first byte of the next request arrives.
        size_t n = co_await socket.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        buffer.commit(n);
      }
      SetIdle(*conn, false);
      bool keep_going = false;
      try {
        keep_going = co_await ServeOne(socket, buffer, conn);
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

// Reads until the parser holds the request header (`body` false) or the
// whole request (`body` true). The end of the stream before any byte is
// end_of_stream, within a request partial_message. The parser bounds only
// what it has not taken yet, and refuses a field name or value over 65,533
// bytes by throwing, so the size of each part is bounded here: a header past
// `header_bytes` or with a field the parser refuses fails with header_limit;
// a body past `body_bytes` plus `header_bytes` on the wire (its data, chunk
// framing and trailer fields) or with a trailer field the parser refuses
// fails with body_limit.
asio::awaitable<boost::system::error_code> Server::Impl::Read(Socket& socket, beast::flat_buffer& buffer,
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
asio::awaitable<boost::system::error_code> Server::Impl::Write(Socket& socket, std::string_view head,
                                                               std::string_view body) {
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

asio::awaitable<void> Server::Impl::WriteError(Socket& socket, int status) {
  co_await Write(socket, ErrorAnswer(status), {});
}

asio::awaitable<bool> Server::Impl::ServeOne(Socket& socket, beast::flat_buffer& buffer,
                                              const std::shared_ptr<Conn>& conn) {
  Parser parser;
  parser.header_limit(static_cast<uint32_t>(limits.header_bytes));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // set once the header tells the length
  // No handler reads request bodies: a body is read and dropped up to the
  // bound; past it (or announced past it) the request is still answered, then
  // the connection closed.
  bool body_dropped = false;
  boost::system::error_code ec = co_await Read(socket, buffer, parser, /*body=*/false);
  if (ec) {
    if (int status = StatusForReadError(ec)) co_await WriteError(socket, status);
    co_return false;
  }
  if (auto length = parser.content_length(); length && *length > limits.body_bytes) body_dropped = true;
  parser.body_limit(limits.body_bytes);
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
    ec = co_await Read(socket, buffer, parser, /*body=*/true);
    if (ec == bhttp::error::body_limit) {
      body_dropped = true;
    } else if (ec) {
      if (int status = StatusForReadError(ec)) co_await WriteError(socket, status);
      co_return false;
    }
  }
  bhttp::request<bhttp::string_body> wire = parser.release();
  const bool head = wire.method() == bhttp::verb::head;
  Response res;
  bool failed = false;
  try {
    res = co_await handler(FromWire(wire));
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) res = TextError(500, "Internal Server Error");
  const bool keep_alive = wire.keep_alive() && !res.close && !body_dropped && !IsClosing();
  bool send_body = false;
  const std::string wire_header = WireHeader(res, wire.version(), keep_alive, head, send_body);
  ec = co_await Write(socket, wire_header, send_body ? std::string_view(res.body) : std::string_view());
  if (ec && res.on_write_error) res.on_write_error(core::Error::New("write tcp: " + asiox::ErrorText(ec)));
  if (!ec && body_dropped) co_await LingerClose(socket, buffer, conn);
  co_return !ec && keep_alive;
}

// Closes our side for writing, then reads and drops what the client still
// sends for a short while, so that the answer is not lost to a reset caused
// by unread request bytes.
asio::awaitable<void> Server::Impl::LingerClose(Socket& socket, beast::flat_buffer& buffer,
                                                const std::shared_ptr<Conn>& conn) {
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

Server::Server(asio::io_context& ioc, std::string address, Handler handler, ServerLimits limits)
    : impl_(std::make_shared<Impl>(ioc, std::move(address), std::move(handler), limits)) {}

Server::~Server() = default;

const std::string& Server::address() const { return impl_->address; }
uint16_t Server::port() const { return impl_->port.load(); }

core::Error Server::ListenAndServe() {
  auto opened = impl_->Open();
  if (!opened) return opened.error();
  std::future<core::Error> served;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closing || impl_->acceptor) return core::Error::New(std::string(kErrServerClosed));
    impl_->acceptor = std::move(opened).value();
    served = impl_->served.get_future();
  }
  asio::co_spawn(impl_->accept_strand, impl_->AcceptLoop(), asio::detached);
  return served.get();
}

core::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto impl = impl_;
  std::unique_lock lock(impl->mu);
  impl->closing.store(true);
  for (auto& [id, conn] : impl->conns) {
    if (conn->idle.load()) conn->traffic.EndTraffic();
  }
  asio::post(impl->accept_strand, [impl] {
    std::lock_guard l(impl->mu);
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  if (!impl->cv.wait_until(lock, deadline, [&] { return impl->conns.empty(); })) {
    return core::Error::New(std::string(kErrDeadlineExceeded));
  }
  return {};
}

}  // namespace http
