#include "src/server/server.h"

#include <chrono>

#include "src/logger/log.h"
#include "src/logger/output.h"

namespace server {

using logger::LogLevel;
using logger::logf;
using logger::logParts;

Server::Server(std::string name, std::string version, exporter::Config common, config::Options options,
               std::shared_ptr<prom::Registry> registry, std::shared_ptr<OneShotSignal> exit_signal)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(std::move(common)),
      promReg(std::move(registry)),
      ExitSignal(std::move(exit_signal)),
      options_(std::move(options)),
      healthz_body_(HealthzBody(Name)) {}

Server::~Server() {
  // Stop watching signals, then the loop, before the objects its tasks use go away.
  signals_.reset();
  loop_.Stop();
}

core::Error Server::SetUp() {
  loadConfig();
  if (core::Error err = setupLog()) {
    logf(LogLevel::Error, "SetUp error: {}", err);
    return err;
  }
  if (core::Error err = setupHttpServer()) {
    logf(LogLevel::Error, "SetUp error: {}", err);
    return err;
  }
  loadScrapeSettings();
  return {};
}

core::Error Server::Run() {
  loop_.Start();
  signals_ = utils::HandleSignals(loop_.context(), [this] { Exit(); });
  logf(LogLevel::Info, "{} sucessfully setup. SetUp running.", Name);
  logf(LogLevel::Info, "Runing  {}", Name);
  core::Error err = server->ListenAndServe();
  if (!err || err.message() == http::kErrServerClosed) return {};
  logf(LogLevel::Error, "ListenAndServe Error: {}\n", err);
  return err;
}

void Server::Stop() {
  logParts(LogLevel::Info, "Stopping Server");
  logger::LogOutput("Shutting down server...");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  core::Error err = server ? server->Shutdown(deadline) : core::Error::New("http: no server to shut down");
  if (!err) {
    logParts(LogLevel::Info, "Server gracefully stopped");
  } else if (err.message() == http::kErrDeadlineExceeded) {
    logParts(LogLevel::Warn, "Server shutdown timed out");
  } else {
    logf(LogLevel::Error, "Server Shutdown Error: {}", err);
  }
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal->Raise(); });
}

}  // namespace server
