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

template <class T>
T RunToEnd(boost::asio::awaitable<T> coroutine) {
  boost::asio::io_context ioc;
  std::exception_ptr failure;
  std::optional<T> result;
  boost::asio::co_spawn(ioc, std::move(coroutine), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
    ioc.stop();
  });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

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

}  // namespace testsupport
