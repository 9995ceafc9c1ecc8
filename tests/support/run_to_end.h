// RunToEnd: runs one coroutine on a private io_context of the calling thread
// until it ends, and returns its result (or throws its exception). The
// context stops when the coroutine ends, so work that it leaves pending (such
// as the timer of the event loop's deadline keeper) does not hold the caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace testsupport {

inline void RunToEnd(boost::asio::awaitable<void> coroutine) {
  boost::asio::io_context ioc;
  std::exception_ptr failure;
  boost::asio::co_spawn(ioc, std::move(coroutine), [&](std::exception_ptr e) {
    failure = e;
    ioc.stop();
  });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

template <class T>
T RunToEnd(boost::asio::awaitable<T> coroutine) {
  std::optional<T> result;
  RunToEnd([](boost::asio::awaitable<T> c, std::optional<T>& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(c));
  }(std::move(coroutine), result));
  return std::move(*result);
}

}  // namespace testsupport
