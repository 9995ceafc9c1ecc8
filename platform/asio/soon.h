// Soon: runs a handler on a later turn of an event loop, after the work that
// is ready now: a completion and all that it resumes without waiting, such
// as the rest of a scrape once its last reply is read, up to the answer's
// write. For what takes time but need not hold that work up, such as
// closing a connection. A handler that the loop drops unrun, at its end, is
// destroyed, so what it owns is let go either way.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace asiox {

template <class Handler>
void Soon(const boost::asio::any_io_executor& ex, Handler handler) {
  boost::asio::post(ex, std::move(handler));
}

}  // namespace asiox
