// Server: the one service object. It owns the settings, the middleware chain,
// the event loop and the HTTP server, and runs the service's life: SetUp in
// its fixed order, Run (signal watcher and listener), Stop with a one-second
// grace period, and Exit, which raises ExitSignal exactly once from any thread.
//
// Fields are written during set-up on the main flow and only read afterwards;
// `Error` is written by the run task before it calls Exit and read by the main
// flow after ExitSignal is raised.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asio/event_loop.h"
#include "platform/core/error.h"
#include "platform/http/server.h"
#include "platform/prom/registry.h"
#include "src/config/command_line.h"
#include "src/config/settings.h"
#include "src/exporter/config.h"
#include "src/server/exit_signal.h"
#include "src/server/request.h"
#include "src/utils/signal.h"

namespace server {

class Server {
 private:
  // Runs every asynchronous task of the process; declared first so that it
  // outlives everything that posts work to it.
  asiox::EventLoop loop_;

 public:
  // `registry` holds the collectors; `options` are the command line's values.
  Server(std::string name, std::string version, exporter::Config common, config::Options options,
         std::shared_ptr<prom::Registry> registry, std::shared_ptr<OneShotSignal> exit_signal);
  ~Server();

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::shared_ptr<OneShotSignal> ExitSignal;
  core::Error Error;
  std::once_flag callback;
  config::Settings ExporterConfig;
  std::unique_ptr<http::Server> server;

  // Runs the set-up steps after the command line's parse, in order: the
  // configuration file, the log file, the HTTP server, the scrape settings;
  // returns the first failure.
  core::Error SetUp();
  // Starts the signal watcher and serves HTTP until the listener ends.
  // Returns no error after a shutdown, else the listener's error.
  core::Error Run();
  // Shuts the HTTP server down with a one-second grace period.
  void Stop();
  // Raises ExitSignal once, whoever calls and however often.
  void Exit();

  // The handler of the metrics path: the middleware chain, then the exposition.
  boost::asio::awaitable<http::Response> ServeHTTP(http::Request request);
  // Appends steps to the middleware chain. Set-up only.
  void Use(std::initializer_list<HandlerFunc> steps);
  // The handler of "/healthz".
  boost::asio::awaitable<http::Response> healthzHandler(http::Request request);

 private:
  core::Error loadConfig();
  core::Error setupLog();
  core::Error setupHttpServer();
  void loadScrapeSettings();

  const config::Options options_;
  std::unique_ptr<utils::SignalWatch> signals_;
  // The health check's answer, serialised once: the name does not change.
  std::string healthz_body_;
};

// The body of the health check for a service of this name.
std::string HealthzBody(std::string_view name);

}  // namespace server
