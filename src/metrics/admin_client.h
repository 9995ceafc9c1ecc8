// The client of ZooKeeper's AdminServer: one HTTP GET of a command
// ("monitor", "stat_reset") under the base URL of its commands, such as
// "http://zk1:8080/commands", within one absolute deadline that covers the
// name lookup, the connect, the TLS handshake of an "https://" URL, the
// request and the whole answer. The answer's
// body is given only with status 200; it may be at most 16 MiB. The
// connection is closed on every path. Safe for overlapping calls.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "src/metrics/zk_client.h"

namespace metrics {

// Where the AdminServer's commands are: "http://HOST:PORT/PATH", or
// "https://...".
struct AdminUrl {
  bool https = false;
  std::string host;
  uint16_t port = 80;  // 443 by default for https
  std::string path;  // without a trailing "/"; "" for the root

  // The URL again, as messages show it.
  std::string Text() const;
};

// Reads an "http://" or "https://" URL; anything with user information, a
// query or a fragment is refused.
[[nodiscard]] core::Result<AdminUrl> ParseAdminUrl(std::string_view url);

// The AdminServer's default place beside a ZooKeeper at `zookeeper_address`
// ("host:port"): the same host, port 8080, path "/commands".
[[nodiscard]] core::Result<AdminUrl> DefaultAdminUrl(std::string_view zookeeper_address);

// The body of GET <url>/<command>, or what went wrong ("get
// http://zk1:8080/commands/monitor: connect: connection refused"). An
// https URL needs `tls` (which must outlive the call): its context checks
// the server, whose certificate must carry `server_name`, or else the URL's
// host.
boost::asio::awaitable<core::Result<std::string>> AdminGet(AdminUrl url, std::string command,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const TlsTarget* tls = nullptr);

}  // namespace metrics
