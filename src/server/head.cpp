/*
 * Answers requests with the icon linked into the program, either directly or through a route
 * handler that wraps the same call in a coroutine.
 */
#include "src/server/head.h"

#include <cstddef>

namespace server {

// Defined in the source that tools/icon generates at build time.
extern const unsigned char kFaviconIco[];
extern const std::size_t kFaviconIcoSize;

namespace {

boost::asio::awaitable<http::Response> ServeIcon(favicon icon, http::Request request) {
  co_return icon.ServeHTTP(request);
}

}  // namespace

std::string_view FaviconBytes() { return {reinterpret_cast<const char*>(kFaviconIco), kFaviconIcoSize}; }

http::Response favicon::ServeHTTP(const http::Request&) const {
  http::Response r;
  r.Set("Content-Type", "image/x-icon");
  r.body = std::string(body);
  return r;
}

http::Handler favicon::Handler() const {
  // Captures a copy, so the handler may outlive this favicon object, though not the bytes it
  // views.
  return [icon = *this](http::Request request) { return ServeIcon(icon, std::move(request)); };
}

}  // namespace server
