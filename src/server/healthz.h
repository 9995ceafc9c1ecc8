// HealthCheck: the handler of "/healthz", a fixed JSON answer saying that the
// process serves HTTP (it does not ask ZooKeeper). Read-only once made.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace server {

// The body of the health check for a service of this name.
std::string HealthzBody(std::string_view name);

class HealthCheck {
 public:
  explicit HealthCheck(std::string_view name);
  boost::asio::awaitable<http::Response> Serve(http::Request request) const;

 private:
  std::string body_;  // serialised once: the name does not change
};

}  // namespace server
