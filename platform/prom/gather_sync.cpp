#include "platform/prom/gather_sync.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

namespace prom {

Gathered GatherSync(const Registry& registry) {
  boost::asio::io_context ioc;
  Gathered out;
  boost::asio::co_spawn(ioc, registry.Gather(), [&](std::exception_ptr failure, Gathered gathered) {
    if (failure) {
      out.errors.push_back(core::Error::New("gathering stopped by an exception"));
    } else {
      out = std::move(gathered);
    }
    ioc.stop();  // timers that collectors leave pending do not hold the caller
  });
  ioc.run();
  return out;
}

}  // namespace prom
