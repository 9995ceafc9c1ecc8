// Request: the per-request record of the metrics path, and HandlerFunc, one
// step of the middleware chain run before the exposition. A step that rejects
// the request sets Error and answers itself, normally through Fail; the chain
// then stops. A Request belongs to its request alone.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/message.h"

namespace server {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request& HttpRequest;     // the incoming request
  http::Response& ResponseWriter;       // the answer being made
  core::Error Error;                    // set by a step that stops the chain
  std::vector<HandlerFunc> handlers;    // the chain this request runs through

  // Answers with `status`, Content-Type "text/html" and the text of Error
  // as the body. REQUIRES: Error is set.
  void Fail(int status);
};

}  // namespace server
