// The metrics path: the middleware chain, then the exposition of a fresh
// gather of the metrics registry.
#include "platform/prom/exposition.h"
#include "platform/prom/http_response.h"
#include "src/server/server.h"

namespace server {

void Server::Use(std::initializer_list<HandlerFunc> steps) {
  for (const auto& step : steps) handlers.push_back(step);
}

boost::asio::awaitable<http::Response> Server::ServeHTTP(http::Request request) {
  http::Response response;
  Request r{request, response, {}, handlers};
  for (const auto& step : r.handlers) {
    step(r);
    if (r.Error) co_return response;
  }
  co_return prom::ToHttpResponse(co_await prom::ServeMetrics(*promReg, std::string(request.Get("Accept")),
                                                             request.GetList("Accept-Encoding")));
}

}  // namespace server
