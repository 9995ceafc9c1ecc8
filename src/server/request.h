// HandlerFunc: one step of the middleware chain run before every metrics
// answer; it receives the per-request record.
#pragma once

#include <functional>

namespace server {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

}  // namespace server
