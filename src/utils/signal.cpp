#include "src/utils/signal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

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

boost::asio::awaitable<void> Watch(boost::asio::signal_set* signals, std::function<void()> stop) {
  boost::system::error_code ec;
  int signal_number = co_await signals->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return;  // the watch was cancelled
  logger::logf(logger::LogLevel::Info, "service received signal: {}", SignalDescription(signal_number));
  stop();
}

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
  boost::asio::co_spawn(ioc, Watch(watch->signals_.get(), std::move(stop)), boost::asio::detached);
  return watch;
}

}  // namespace utils
