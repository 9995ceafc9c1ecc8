// The connection: one coroutine per accepted socket that reads its requests
// (keep-alive, pipelining, request bodies read and dropped), hands each to the
// handler and writes the answer. A session runs one step at a time on the
// io_context; Conn and Connections are shared with Shutdown and thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/asio/traffic_stop.h"
#include "platform/http/message.h"
#include "platform/http/server.h"

namespace http {

// Connections run on the io_context's own executor: no strand, since each
// connection's operations are already sequential.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// One connection's state, shared between its session and Shutdown (or the
// lingering close's timer) on other threads. Those never touch the socket
// object: they end its traffic with shutdown(2) on the descriptor, which the
// session then sees as the end of the stream, and the session detaches the
// descriptor under the lock before it closes it.
struct Conn {
  std::atomic<bool> idle{true};
  asiox::TrafficStop traffic;
};

// What a server shares with its connections: the handler and limits, whether
// it is closing, and the open connections, which Shutdown waits to see gone.
struct Connections : std::enable_shared_from_this<Connections> {
  Connections(Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {}

  const Handler handler;
  const ServerLimits limits;
  std::atomic<bool> closing{false};

  std::mutex mu;
  std::condition_variable cv;
  uint64_t next_id = 0;                                       // guarded by mu
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;  // guarded by mu

  // Serves the connection `id` (already in `conns`) until either side ends
  // it, then closes the socket and removes the connection.
  boost::asio::awaitable<void> Session(Socket socket, uint64_t id, std::shared_ptr<Conn> conn);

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

}  // namespace http
