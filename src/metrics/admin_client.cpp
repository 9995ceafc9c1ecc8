#include "src/metrics/admin_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include "platform/asio/error_text.h"
#include "platform/asio/host_lookup.h"
#include "platform/core/host_port.h"
#include "platform/tls/client_context.h"

namespace metrics {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr size_t kMaxBodyBytes = size_t{16} << 20;
// What one read takes at most: a monitor answer of a few kilobytes comes in
// one read; at the parser's own 512 bytes, a long one costs a system call and
// a turn of the event loop per 512 bytes.
constexpr size_t kReadBytes = size_t{8} << 10;

// Whether `c` may stand in a host or a path without changing what the URL
// says (no white space, controls, or the characters that start another part).
bool PlainChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > ' ' && b != 0x7f && c != '?' && c != '#' && c != '@' && c != '\\';
}

}  // namespace

std::string AdminUrl::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}{}", https ? "https" : "http", v6 ? "[" : "", host, v6 ? "]" : "", port, path);
}

core::Result<AdminUrl> ParseAdminUrl(std::string_view url) {
  auto fault = [&](std::string_view why) {
    return core::Error::New(fmt::format("admin URL \"{}\": {}", url, why));
  };
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return fault("it must begin with http:// or https://");
  std::string_view rest = url.substr(https ? 8 : 7);
  if (!std::all_of(rest.begin(), rest.end(), PlainChar)) {
    return fault("it must hold no user, query, fragment, blank or control character");
  }
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);
  AdminUrl out;
  out.https = https;
  out.port = https ? 443 : 80;
  if (authority.find(':') == std::string_view::npos || authority.ends_with(']')) {
    out.host = std::string(authority);
    if (out.host.starts_with('[') && out.host.ends_with(']')) out.host = out.host.substr(1, out.host.size() - 2);
  } else {
    auto hp = core::SplitHostPort(authority);
    if (!hp) return fault(hp.error().message());
    out.host = hp->host;
    out.port = hp->port;
  }
  if (out.host.empty()) return fault("it names no host");
  if (out.port == 0) return fault("port 0");
  out.path = std::string(path);
  return out;
}

core::Result<AdminUrl> DefaultAdminUrl(std::string_view zookeeper_address) {
  auto hp = core::SplitHostPort(zookeeper_address);
  if (!hp) return hp.error();
  if (hp->host.empty()) return core::Error::New("no host in the ZooKeeper address");
  return AdminUrl{false, hp->host, 8080, "/commands"};
}

namespace {

// The exchange itself, on a strand: the stream's deadline timer completes on
// the stream's executor, which must not run beside the coroutine that uses
// and closes the stream.
// The body, or the error (co_spawn needs a result it can default-construct).
struct Answer {
  std::string body;
  core::Error error;
};

// The error of a step that failed: "get URL: STEP: why", "i/o timeout"
// once the deadline passed.
struct FailureText {
  std::string where;
  std::chrono::steady_clock::time_point deadline;

  bool Late(const boost::system::error_code& ec) const {
    return std::chrono::steady_clock::now() >= deadline || ec == beast::error::timeout;
  }
  core::Error operator()(std::string_view step, const boost::system::error_code& ec) const {
    return core::Error::New(fmt::format("{}: {}{}", where, step, Late(ec) ? "i/o timeout" : asiox::ErrorText(ec)));
  }
};

// The request and its answer over `stream`, connected (and through its
// TLS handshake).
template <class Stream>
boost::asio::awaitable<Answer> Exchange(Stream& stream, const AdminUrl& url, const std::string& target,
                                        const FailureText& failed) {
  boost::system::error_code ec;
  bhttp::request<bhttp::empty_body> request(bhttp::verb::get, target, 11);
  const bool default_port = url.port == (url.https ? 443 : 80);
  request.set(bhttp::field::host, default_port ? url.host : fmt::format("{}:{}", url.host, url.port));
  request.set(bhttp::field::accept, "application/json");
  request.set(bhttp::field::connection, "close");
  co_await bhttp::async_write(stream, request, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return Answer{{}, failed("write: ", ec)};

  beast::flat_buffer buffer;
  buffer.reserve(kReadBytes);
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kMaxBodyBytes);
  // The header on its own first: read in one go with the body, a length
  // past the limit is not refused (the parser reads on into the body), and
  // every byte of it would be read and kept.
  co_await bhttp::async_read_header(stream, buffer, parser,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (!ec) {
    co_await bhttp::async_read(stream, buffer, parser, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  if (ec) co_return Answer{{}, failed("read: ", ec)};

  const auto& response = parser.get();
  if (response.result_int() != 200) {
    co_return Answer{{}, core::Error::New(fmt::format("{}: status {}", failed.where, response.result_int()))};
  }
  co_return Answer{response.body(), {}};
}

boost::asio::awaitable<Answer> GetOnStrand(AdminUrl url, std::string command,
                                           std::chrono::steady_clock::time_point deadline, const TlsTarget* tls) {
  const std::string target = url.path + "/" + command;
  const FailureText failed{fmt::format("get {}/{}", url.Text(), command), deadline};

  auto ex = co_await boost::asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  stream.expires_at(deadline);
  boost::system::error_code ec;
  // An address literal needs no lookup (and no trip to a lookup thread).
  if (auto literal = boost::asio::ip::make_address(url.host, ec); !ec) {
    co_await stream.async_connect(tcp::endpoint(literal, url.port),
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  } else {
    const asiox::HostAddresses found = co_await asiox::LookUpHost(url.host, std::to_string(url.port), deadline);
    if (found.error) co_return Answer{{}, failed("lookup: ", found.error)};
    co_await stream.async_connect(found.endpoints, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  if (ec) co_return Answer{{}, failed("connect: ", ec)};

  Answer answer;
  if (url.https) {
    boost::asio::ssl::stream<beast::tcp_stream&> secure(stream, tls->context->context());
    ec = tls->context->Prepare(secure.native_handle(), tls->server_name.empty() ? url.host : tls->server_name);
    if (!ec) {
      co_await secure.async_handshake(boost::asio::ssl::stream_base::client,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    if (ec) {
      const std::string why = failed.Late(ec) ? "i/o timeout" : tls::ClientContext::FailureText(secure.native_handle(), ec);
      co_return Answer{{}, core::Error::New(fmt::format("{}: tls handshake: {}", failed.where, why))};
    }
    answer = co_await Exchange(secure, url, target, failed);
  } else {
    answer = co_await Exchange(stream, url, target, failed);
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  co_return answer;
}

}  // namespace

boost::asio::awaitable<core::Result<std::string>> AdminGet(AdminUrl url, std::string command,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const TlsTarget* tls) {
  if (url.https && (!tls || !tls->context)) {
    co_return core::Error::New(fmt::format("get {}/{}: no TLS settings for https", url.Text(), command));
  }
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  Answer answer = co_await boost::asio::co_spawn(strand, GetOnStrand(std::move(url), std::move(command), deadline, tls),
                                                 boost::asio::use_awaitable);
  if (answer.error) co_return answer.error;
  co_return std::move(answer.body);
}

}  // namespace metrics
