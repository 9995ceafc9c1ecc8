// Request: the per-request record of the metrics path, and HandlerFunc, one
// step of the middleware chain run before the exposition. A step that rejects
// the request sets `error` and answers itself, normally through Fail; the
// chain then stops. A Request belongs to its request alone.
#pragma once

#include <functional>

#include "platform/core/error.h"
#include "platform/http/message.h"

namespace server {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request& http_request;  // the incoming request
  http::Response& response;           // the answer being made
  core::Error error;                  // set by a step that stops the chain

  // Answers with `status`, Content-Type "text/html" and the text of `error`
  // as the body. REQUIRES: `error` is set.
  void Fail(int status);
};

}  // namespace server
