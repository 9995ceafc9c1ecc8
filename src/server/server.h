// Server: the service's life once its pieces are built. Run starts the
// signal watcher (SIGINT and SIGTERM call Exit) and serves HTTP until the
// listener stops; Stop shuts the listener down with a one-second grace
// period; Exit raises the exit signal exactly once, from any thread. The
// event loop is the caller's: the Server starts it in Run and stops it when
// destroyed, before the HTTP server goes. Exit and the signal are
// thread-safe; Run, Stop and the destructor belong to the entry code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/asio/event_loop.h"
#include "platform/core/error.h"
#include "platform/http/server.h"
#include "src/server/exit_signal.h"
#include "src/utils/signal.h"

namespace server {

class Server {
 public:
  Server(std::string name, asiox::EventLoop& loop, std::unique_ptr<http::Server> http,
         std::shared_ptr<OneShotSignal> exit_signal);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until Stop. Returns no error after a shutdown, else the
  // listener's error.
  [[nodiscard]] core::Error Run();
  // Shuts the HTTP server down with a one-second grace period.
  void Stop();
  // Raises the exit signal once, whoever calls and however often.
  void Exit();
  // Waits until the exit signal is raised.
  void WaitForExit() { exit_signal_->Wait(); }
  // The port the listener is bound to (once Run has bound it), else 0.
  uint16_t port() const { return http_->port(); }

 private:
  const std::string name_;
  asiox::EventLoop& loop_;
  std::unique_ptr<http::Server> http_;
  std::shared_ptr<OneShotSignal> exit_signal_;
  std::once_flag exit_once_;
  std::unique_ptr<utils::SignalWatch> signals_;
};

}  // namespace server
