// Server: an HTTP/1.1 server on one listen address, with one handler.
//
// Each connection is a coroutine of its own on one of the caller's io_contexts
// (run by an EventLoop), which take the connections in turn; the listener is
// on the first of them. Keep-alive, pipelining, HEAD without a body, 400 for
// malformed requests, 431 for headers over 1 MiB or with a field name or
// value over 65,533 bytes; a request body is dropped, and one over 1 MiB (or
// whose chunk framing and trailer fields take the wire past 2 MiB) closes
// the connection after the answer. There are no read, write or idle
// time-outs; an idle connection costs memory, not a thread.
// ListenAndServe blocks until Shutdown (then it returns kErrServerClosed, of
// the kind core::ErrorKind::kClosed) or
// until the listener fails. Shutdown closes the listener and the idle
// connections and waits, until the deadline, for requests in progress.
// All member functions are thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/message.h"

namespace boost::asio {
class io_context;
}

namespace http {

inline constexpr std::string_view kErrServerClosed = "http: Server closed";
inline constexpr std::string_view kErrDeadlineExceeded = "context deadline exceeded";

struct ServerLimits {
  size_t header_bytes = 1 << 20;  // request line and headers
  size_t body_bytes = 1 << 20;    // request body read (and dropped) before the connection is closed
};

class Server {
 public:
  Server(boost::asio::io_context& ioc, std::string address, Handler handler, ServerLimits limits = {});
  // `contexts` is not empty.
  Server(std::vector<boost::asio::io_context*> contexts, std::string address, Handler handler,
         ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& address() const;
  // Opens the listener and serves until Shutdown. An error opening the
  // listener is returned at once ("listen tcp <addr>: bind: <reason>").
  core::Error ListenAndServe();
  // The port actually bound, once listening (0 before).
  uint16_t port() const;
  // Empty on a clean stop; kErrDeadlineExceeded, of the kind
  // core::ErrorKind::kDeadlineExceeded, when requests were still running at
  // the deadline.
  core::Error Shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
