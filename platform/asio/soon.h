// Soon: runs a handler two turns of an event loop from now, after the work
// that is ready now or is queued while it runs (a completion and all that
// it resumes): for what takes time but need not hold that work up, such as
// closing a connection or writing a log line. A handler that the loop drops
// unrun, at its end, is destroyed, so what it owns is let go either way.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace asiox {

template <class Handler>
void Soon(const boost::asio::any_io_executor& ex, Handler handler) {
  boost::asio::post(ex, [ex, handler = std::move(handler)]() mutable { boost::asio::post(ex, std::move(handler)); });
}

}  // namespace asiox
