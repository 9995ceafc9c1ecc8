#include "src/utils/signal.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <string>

#include "src/logger/log.h"

namespace utils {
namespace {

class AsioSignalWatch : public SignalWatch {
 public:
  explicit AsioSignalWatch(boost::asio::io_context& ioc)
      : signals_(std::make_unique<boost::asio::signal_set>(ioc, SIGINT, SIGTERM)) {}
  ~AsioSignalWatch() override {
    // Ends the pending wait with "aborted"; the watcher then touches nothing.
    signals_.reset();
    // The process is ending: a late signal must not change how it ends.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
  }
  std::unique_ptr<boost::asio::signal_set> signals_;
};

}  // namespace

std::string_view SignalDescription(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: {
      static thread_local std::string text;
      text = "signal " + std::to_string(signal_number);
      return text;
    }
  }
}

std::unique_ptr<SignalWatch> HandleSignals(boost::asio::io_context& ioc, std::function<void()> stop) {
  auto watch = std::make_unique<AsioSignalWatch>(ioc);
  // The wait is started here, on the calling thread, so that the signal set is
  // never touched by an event-loop thread while the handle is destroyed; the
  // handler uses only its own captures.
  watch->signals_->async_wait([stop = std::move(stop)](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;  // the watch was cancelled
    logger::logf(logger::LogLevel::Info, "service received signal: {}", SignalDescription(signal_number));
    stop();
  });
  return watch;
}

}  // namespace utils
