#include "platform/asio/error_text.h"
#include "platform/http/server.h"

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

#include <condition_variable>
#include <limits>
#include <ctime>
#include <future>
#include <mutex>
#include <unordered_map>

#include "platform/http/listen_address.h"

namespace http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::connection_reset;
}

// The Date header's text, made once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t made_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != made_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    made_at = now;
  }
  return text;
}

Request FromWire(const bhttp::request<bhttp::string_body>& in) {
  Request req;
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  req.version = in.version();
  for (const auto& field : in) req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  req.body = in.body();
  return req;
}

bhttp::response<bhttp::string_body> ToWire(Response res, unsigned version, bool keep_alive, bool head) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (auto& h : res.headers) out.insert(h.name, h.value);
  if (res.Get("Date").empty()) out.set(bhttp::field::date, HttpDate());
  out.keep_alive(keep_alive);
  const bool bodiless = res.status < 200 || res.status == 204 || res.status == 304;
  if (bodiless) return out;
  if (head) {
    out.content_length(res.body.size());
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  return out;
}

// The answer to a request that could not be read, or 0 for none.
int StatusForReadError(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return 400;
  }
  return 0;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 400: return "400 Bad Request";
    case 431: return "431 Request Header Fields Too Large";
    case 505: return "505 HTTP Version Not Supported";
    default: return "500 Internal Server Error";
  }
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& c, std::string a, Handler h, ServerLimits l)
      : ioc(c), address(std::move(a)), handler(std::move(h)), limits(l), accept_strand(asio::make_strand(c)) {}

  // One connection's state. `idle` is read by Shutdown on another thread;
  // the rest is touched only on the connection's strand.
  struct Conn {
    explicit Conn(asio::any_io_executor s) : strand(std::move(s)) {}
    std::atomic<bool> idle{true};
    bool close_requested = false;
    tcp::socket* socket = nullptr;  // set once the session runs
    const asio::any_io_executor strand;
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
  void StartSession(tcp::socket socket);
  asio::awaitable<void> Session(tcp::socket socket, uint64_t id, std::shared_ptr<Conn> conn);
  asio::awaitable<bool> ServeOne(tcp::socket& socket, beast::flat_buffer& buffer);
  asio::awaitable<void> LingerClose(tcp::socket& socket, beast::flat_buffer& buffer);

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
  // On the connection's strand.
  static void CloseIfIdle(Conn& conn) {
    if (!conn.idle.load()) return;
    conn.close_requested = true;
    boost::system::error_code ec;
    if (conn.socket) conn.socket->close(ec);
  }
};

core::Result<std::unique_ptr<tcp::acceptor>> Server::Impl::Open() {
  auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    return core::Error::New(fmt::format("listen tcp {}: {}: {}", address, op, asiox::ErrorText(ec)));
  };
  auto hp = SplitListenAddress(address);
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
    tcp::socket socket =
        co_await acceptor->async_accept(asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, ec));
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

void Server::Impl::StartSession(tcp::socket socket) {
  uint64_t id = 0;
  auto conn = std::make_shared<Conn>(socket.get_executor());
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
  asio::co_spawn(conn->strand, Session(std::move(socket), id, conn), asio::detached);
}

asio::awaitable<void> Server::Impl::Session(tcp::socket socket, uint64_t id, std::shared_ptr<Conn> conn) {
  auto self = shared_from_this();
  struct Unregister {
    Impl* impl;
    uint64_t id;
    ~Unregister() { impl->Remove(id); }
  } unregister{this, id};
  if (conn->close_requested || IsClosing()) co_return;
  conn->socket = &socket;
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() == 0) {
      // Idle until the first byte of the next request arrives.
      boost::system::error_code ec;
      size_t n = co_await socket.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      buffer.commit(n);
    }
    SetIdle(*conn, false);
    bool keep_going = false;
    try {
      keep_going = co_await ServeOne(socket, buffer);
    } catch (const std::exception&) {
      keep_going = false;
    }
    if (!keep_going || !SetIdle(*conn, true)) break;
  }
  conn->socket = nullptr;
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

asio::awaitable<bool> Server::Impl::ServeOne(tcp::socket& socket, beast::flat_buffer& buffer) {
  boost::system::error_code ec;
  auto write_error = [&](int status) -> asio::awaitable<void> {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::string(StatusText(status));
    res.prepare_payload();
    boost::system::error_code wec;
    co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, wec));
  };

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<uint32_t>(limits.header_bytes));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // set once the header tells the length
  // No handler reads request bodies: a body is read and dropped up to the
  // bound; past it (or announced past it) the request is still answered, then
  // the connection closed.
  bool body_dropped = false;
  co_await bhttp::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (int status = StatusForReadError(ec)) co_await write_error(status);
    co_return false;
  }
  if (auto length = parser.content_length(); length && *length > limits.body_bytes) body_dropped = true;
  parser.body_limit(limits.body_bytes);
  const auto& header = parser.get();
  if (header.version() != 10 && header.version() != 11) {
    co_await write_error(505);
    co_return false;
  }
  if (!body_dropped && header.version() == 11 && http::EqualsIgnoreCase(std::string_view(header[bhttp::field::expect].data(), header[bhttp::field::expect].size()), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(kContinue.data(), kContinue.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  if (!body_dropped && !parser.is_done()) {
    co_await bhttp::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == bhttp::error::body_limit) {
      body_dropped = true;
    } else if (ec) {
      if (int status = StatusForReadError(ec)) co_await write_error(status);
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
  auto on_write_error = std::move(res.on_write_error);
  auto out = ToWire(std::move(res), wire.version(), keep_alive, head);
  bhttp::serializer<false, bhttp::string_body> sr(out);
  if (head) {
    co_await bhttp::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec && on_write_error) on_write_error(core::Error::New("write tcp: " + asiox::ErrorText(ec)));
  if (!ec && body_dropped) co_await LingerClose(socket, buffer);
  co_return !ec && keep_alive;
}

// Closes our side for writing, then reads and drops what the client still
// sends for a short while, so that the answer is not lost to a reset caused
// by unread request bytes.
asio::awaitable<void> Server::Impl::LingerClose(tcp::socket& socket, beast::flat_buffer& buffer) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(500));
  timer.async_wait([&socket](const boost::system::error_code& e) {
    boost::system::error_code ignored;
    if (!e) socket.cancel(ignored);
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
    if (conn->idle.load()) asio::post(conn->strand, [conn = conn] { Impl::CloseIfIdle(*conn); });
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
