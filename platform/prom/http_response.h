// ToHttpResponse: an Exposition as the HTTP layer's Response. Header-only, so
// that the metrics library itself does not link the HTTP layer; whoever
// includes this links qs_http already.
#pragma once

#include "platform/http/message.h"
#include "platform/prom/exposition.h"

namespace prom {

inline http::Response ToHttpResponse(Exposition e) {
  http::Response r;
  r.status = e.status;
  for (auto& [name, value] : e.headers) r.headers.push_back({std::move(name), std::move(value)});
  r.body = std::move(e.body);
  return r;
}

}  // namespace prom
