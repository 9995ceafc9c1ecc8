/*
 * Accepts TCP connections for one listen address and spreads them over a set of io_contexts.
 * ListenAndServe opens the listener on the calling thread, starts the accept loop as a coroutine
 * on a strand, then blocks on a future that the loop fulfils when it ends. Each accepted socket is
 * entered in a table of connections and handed to a session coroutine on its own loop. The mutex
 * guards that table and the acceptor pointer; Shutdown sets the closing flag under it, ends idle
 * connections, posts the listener's closing to the strand and waits for the table to empty.
 */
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

#include <algorithm>
#include <future>
#include <mutex>

#include "platform/asio/error_text.h"
#include "platform/core/host_port.h"
#include "platform/http/connection.h"

namespace http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

// Errors that pass by themselves: a shortage of descriptors or memory, or a client that left
// before it was accepted. AcceptLoop retries after these; any other error ends it.
bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::connection_reset;
}

}  // namespace

struct Server::Impl : Connections {
  Impl(std::vector<asio::io_context*> c, std::string a, Handler h, ServerLimits l)
      : Connections(std::move(h), l),
        ioc(*c.front()),
        session_contexts(std::move(c)),
        address(std::move(a)),
        accept_strand(asio::make_strand(ioc)) {}

  // Must stay declared before session_contexts: members are initialized in declaration order, and
  // the constructor reads c.front() here before it moves c away.
  asio::io_context& ioc;  // the listener's
  const std::vector<asio::io_context*> session_contexts;
  size_t next_session_context = 0;  // used on accept_strand
  const std::string address;
  Strand accept_strand;
  std::atomic<uint16_t> port{0};

  std::unique_ptr<tcp::acceptor> acceptor;  // guarded by mu; used on accept_strand
  // Fulfilled once, at the end of AcceptLoop. Its future can be taken only once too, which the
  // acceptor check in ListenAndServe ensures.
  std::promise<core::Error> served;

  core::Result<std::unique_ptr<tcp::acceptor>> Open();
  asio::awaitable<void> AcceptLoop();
  void StartSession(Socket socket);
};

core::Result<std::unique_ptr<tcp::acceptor>> Server::Impl::Open() {
  auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    const auto kind =
        ec == asio::error::address_in_use ? core::ErrorKind::kAddressInUse : core::ErrorKind::kOther;
    return core::Error::New(kind, fmt::format("listen tcp {}: {}: {}", address, op, asiox::ErrorText(ec)));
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
  // Only a failure to open the socket moves on to the next candidate; a failed bind or listen is
  // returned at once.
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
    // Asks the socket, since port 0 lets the system choose. Set after listen, so a caller that
    // sees a nonzero port can already connect.
    port = acc->local_endpoint(ec).port();
    return acc;
  }
  return last;
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  // Keeps the Impl alive for as long as the loop runs, even if the Server is gone.
  auto self = shared_from_this();
  core::Error result = core::Error::New(core::ErrorKind::kClosed, std::string(kErrServerClosed));
  std::chrono::milliseconds backoff{0};
  for (;;) {
    boost::system::error_code ec;
    // The connection, and all its session does, stays on the loop it is
    // accepted onto: the loops take the connections in turn.
    asio::io_context& session_ioc = *session_contexts[next_session_context];
    next_session_context = (next_session_context + 1) % session_contexts.size();
    Socket socket = co_await acceptor->async_accept(session_ioc, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Checked first, because closing the acceptor in Shutdown makes the pending accept fail;
      // result then still holds kErrServerClosed.
      if (IsClosing()) break;
      if (IsTemporaryAcceptError(ec)) {
        // Waits 5, 10, 20 and so on to 640 ms, then 1000 ms each time, so that a lasting shortage
        // does not make the loop spin. A successful accept resets it.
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
    // Checked and registered under one lock: Shutdown either finds this connection in conns, or
    // the socket is closed here.
    if (closing) {
      boost::system::error_code ec;
      socket.close(ec);
      return;
    }
    id = next_id++;
    conns.emplace(id, conn);
  }
  // Taken before the call below, whose arguments are evaluated in no fixed order and which moves
  // the socket.
  const auto session_executor = socket.get_executor();
  asio::co_spawn(session_executor, Session(std::move(socket), id, conn), asio::detached);
}

Server::Server(asio::io_context& ioc, std::string address, Handler handler, ServerLimits limits)
    : Server(std::vector<asio::io_context*>{&ioc}, std::move(address), std::move(handler), limits) {}

Server::Server(std::vector<asio::io_context*> contexts, std::string address, Handler handler, ServerLimits limits)
    : impl_(std::make_shared<Impl>(std::move(contexts), std::move(address), std::move(handler), limits)) {}

Server::~Server() = default;

const std::string& Server::address() const { return impl_->address; }
uint16_t Server::port() const { return impl_->port.load(); }

core::Error Server::ListenAndServe() {
  auto opened = impl_->Open();
  if (!opened) return opened.error();
  std::future<core::Error> served;
  {
    std::lock_guard lock(impl_->mu);
    // A Shutdown that came first, or an earlier ListenAndServe, ends the call here, so a Server
    // serves once at most.
    if (impl_->closing || impl_->acceptor) return core::Error::New(core::ErrorKind::kClosed, std::string(kErrServerClosed));
    impl_->acceptor = std::move(opened).value();
    served = impl_->served.get_future();
  }
  asio::co_spawn(impl_->accept_strand, impl_->AcceptLoop(), asio::detached);
  // Blocks without holding mu, which StartSession and Shutdown need. Another thread has to run the
  // first context, or the accept loop makes no progress.
  return served.get();
}

core::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto impl = impl_;
  std::unique_lock lock(impl->mu);
  impl->closing.store(true);
  // Connections in the middle of a request are left to finish; only the idle ones are ended.
  for (auto& [id, conn] : impl->conns) {
    if (conn->idle.load()) conn->traffic.EndTraffic();
  }
  // The acceptor is used on the strand, so it is closed there. The closure gets mu once the wait
  // below releases it, and finds no acceptor if serving had not begun.
  asio::post(impl->accept_strand, [impl] {
    std::lock_guard l(impl->mu);
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  // With no connections left this succeeds even when the deadline has passed. After a time-out the
  // remaining connections stay open.
  if (!impl->cv.wait_until(lock, deadline, [&] { return impl->conns.empty(); })) {
    return core::Error::New(core::ErrorKind::kDeadlineExceeded, std::string(kErrDeadlineExceeded));
  }
  return {};
}

}  // namespace http
