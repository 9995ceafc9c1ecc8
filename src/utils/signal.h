// The signal watcher: from the call on, SIGINT and SIGTERM are delivered to
// the event loop instead of ending the process. The first one is logged
// ("service received signal: interrupt" or "... terminated") and `stop` is
// called once. Later signals are ignored, also after the returned handle is
// destroyed (which the process does only on its way out).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace utils {

class SignalWatch {
 public:
  virtual ~SignalWatch() = default;
};

std::unique_ptr<SignalWatch> HandleSignals(boost::asio::io_context& ioc, std::function<void()> stop);

// "interrupt" for SIGINT, "terminated" for SIGTERM, "signal N" otherwise.
std::string_view SignalDescription(int signal_number);

}  // namespace utils
