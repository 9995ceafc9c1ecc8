#include "src/server/metrics_endpoint.h"

#include "platform/prom/exposition.h"
#include "platform/prom/http_response.h"

namespace server {

void MetricsEndpoint::Use(std::initializer_list<HandlerFunc> steps) {
  for (const auto& step : steps) handlers_.push_back(step);
}

namespace {

// The scrape itself. A coroutine of its own, which holds only what the scrape
// needs while it waits on ZooKeeper: not the request, nor an empty answer.
boost::asio::awaitable<http::Response> Scrape(const prom::Registry& registry, std::string accept,
                                              std::string accept_encoding) {
  co_return prom::ToHttpResponse(co_await prom::ServeMetrics(registry, std::move(accept), std::move(accept_encoding)));
}

}  // namespace

boost::asio::awaitable<http::Response> MetricsEndpoint::Serve(http::Request request) const {
  http::Response response;
  Request r{request, response, {}};
  for (const auto& step : handlers_) {
    step(r);
    if (r.error) return http::Answered(std::move(response));  // the middleware answered
  }
  return Scrape(*registry_, std::string(request.Get("Accept")), request.GetList("Accept-Encoding"));
}

}  // namespace server
