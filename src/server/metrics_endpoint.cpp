#include "src/server/metrics_endpoint.h"

#include "platform/prom/exposition.h"
#include "platform/prom/http_response.h"

namespace server {

void MetricsEndpoint::Use(std::initializer_list<HandlerFunc> steps) {
  for (const auto& step : steps) handlers_.push_back(step);
}

boost::asio::awaitable<http::Response> MetricsEndpoint::Serve(http::Request request) const {
  http::Response response;
  Request r{request, response, {}};
  for (const auto& step : handlers_) {
    step(r);
    if (r.error) co_return response;
  }
  co_return prom::ToHttpResponse(co_await prom::ServeMetrics(*registry_, std::string(request.Get("Accept")),
                                                             request.GetList("Accept-Encoding")));
}

}  // namespace server
