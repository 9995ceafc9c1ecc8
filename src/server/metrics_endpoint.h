// MetricsEndpoint: the handler of the metrics path. Runs the middleware chain
// (the optional rate limit), then answers with the exposition of a fresh
// gather of the metrics registry, in the format and compression the request
// negotiates. The chain is built during set-up only; Serve may then run for
// overlapping requests on any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/http/message.h"
#include "platform/prom/registry.h"
#include "src/server/request.h"

namespace server {

class MetricsEndpoint {
 public:
  explicit MetricsEndpoint(std::shared_ptr<prom::Registry> registry) : registry_(std::move(registry)) {}

  // Appends steps to the middleware chain. Set-up only.
  void Use(std::initializer_list<HandlerFunc> steps);
  boost::asio::awaitable<http::Response> Serve(http::Request request) const;

 private:
  std::shared_ptr<prom::Registry> registry_;
  std::vector<HandlerFunc> handlers_;
};

}  // namespace server
