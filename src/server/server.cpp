/*
 * Ties the HTTP listener, the event loop and the signal watcher into one life cycle. A signal does
 * not stop the listener: it only raises the exit signal, and whoever waits in WaitForExit must
 * then call Stop, which makes ListenAndServe return inside Run.
 */
#include "src/server/server.h"

#include <chrono>

#include "src/logger/log.h"
#include "src/logger/output.h"
#include "src/texts/fixed_texts.h"

namespace server {

using logger::LogLevel;
using logger::Logf;
using logger::LogParts;

Server::Server(std::string name, asiox::EventLoop& loop, std::unique_ptr<http::Server> http,
               std::shared_ptr<OneShotSignal> exit_signal)
    : name_(std::move(name)), loop_(loop), http_(std::move(http)), exit_signal_(std::move(exit_signal)) {}

Server::~Server() {
  // Stop watching signals, then the loop, before the objects its tasks use go away.
  signals_.reset();
  loop_.Stop();
}

core::Error Server::Run() {
  loop_.Start();
  signals_ = utils::HandleSignals(loop_.context(), [this] { Exit(); });
  Logf(LogLevel::Info, texts::kSetUpDone, name_);
  Logf(LogLevel::Info, texts::kRunning, name_);
  core::Error err = http_->ListenAndServe();
  // After a Shutdown the listener ends with kClosed, which is the normal end here and not a
  // failure.
  if (!err || err.kind() == core::ErrorKind::kClosed) return {};
  Logf(LogLevel::Error, texts::kListenAndServeError, err);
  return err;
}

void Server::Stop() {
  LogParts(LogLevel::Info, texts::kStopping);
  logger::LogOutput(texts::kShuttingDown);
  // The steady clock keeps the grace period at one second even if the wall clock is changed
  // meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  core::Error err = http_->Shutdown(deadline);
  if (!err) {
    LogParts(LogLevel::Info, texts::kStopped);
  } else if (err.kind() == core::ErrorKind::kDeadlineExceeded) {
    LogParts(LogLevel::Warn, texts::kStopTimedOut);
  } else {
    Logf(LogLevel::Error, texts::kStopError, err);
  }
}

void Server::Exit() {
  // Later calls return without raising again, so repeated signals do no harm.
  std::call_once(exit_once_, [this] { exit_signal_->Raise(); });
}

}  // namespace server
