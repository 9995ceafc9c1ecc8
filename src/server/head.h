// favicon: the service's icon, an ICO file of 4286 bytes built into the
// program (drawn by tools/icon at build time). ServeHTTP answers any request,
// whatever its method or path, with 200, Content-Type "image/x-icon" and the
// icon bytes. The bytes are constant; any number of requests may be served
// at once.
#pragma once

#include <string_view>

#include "platform/http/message.h"

namespace server {

// The icon file built into the program.
std::string_view FaviconBytes();

struct favicon {
  std::string_view body = FaviconBytes();

  http::Response ServeHTTP(const http::Request& request) const;
  // ServeHTTP as a route handler; `body` must outlive it (the built-in
  // bytes always do).
  http::Handler Handler() const;
};

}  // namespace server
