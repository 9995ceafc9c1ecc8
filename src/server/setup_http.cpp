// Set-up step 4: the collector registry, the routes, the optional rate limit,
// the landing page and the HTTP server object.
#include "platform/core/fd_io.h"
#include "platform/core/text.h"
#include "platform/http/router.h"
#include "src/logger/log.h"
#include "src/ratelimit/ratelimit.h"
#include "src/server/head.h"
#include "src/server/landpage.h"
#include "src/server/ratelimit_middleware.h"
#include "src/server/server.h"

namespace server {

using logger::LogLevel;

namespace {

// The metrics path must be a path of its own beside the other routes, and
// one that requests can reach: the router redirects every request for a path
// that is not in its clean form (with "//", "." or ".." in it) to the clean
// one, so such a metrics path could never be served.
core::Error CheckMetricsPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path == "/" || path == "/healthz" || path == "/favicon.ico") {
    return core::Error::New(fmt::format(
        "invalid metrics path {}: it must begin with \"/\" and differ from \"/\", \"/healthz\" and \"/favicon.ico\"",
        core::Quote(path)));
  }
  if (const std::string clean = http::CleanPath(path); clean != path) {
    return core::Error::New(fmt::format(
        "invalid metrics path {}: requests for it are redirected to {}, so it must be written in that clean form",
        core::Quote(path), core::Quote(clean)));
  }
  return {};
}

}  // namespace

core::Error Server::setupHttpServer() {
  if (core::Error err = CheckMetricsPath(CommonConfig.MetricsPath)) {
    logger::logf(LogLevel::Error, "Failed to set up routes: {}", err);
    return err;
  }
  auto router = std::make_shared<http::Router>();
  router->Handle("/healthz", [this](http::Request r) { return healthzHandler(std::move(r)); });
  router->Handle(CommonConfig.MetricsPath, [this](http::Request r) { return ServeHTTP(std::move(r)); });

  if (options_.use_ratelimit) {
    auto limiter =
        ratelimit::NewRateLimiter(loop_.context(), options_.rate_limit_interval, options_.rate_limit_size);
    if (!limiter) {
      // The metrics path is then served without a limit.
      logger::logf(LogLevel::Error, "ratelimit middleware init error: {}", limiter.error());
    } else {
      Use({Ratelimit(*limiter, options_.rate_limit_interval, options_.rate_limit_size)});
    }
  }

  std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  core::WriteAll(1, fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", address));
  auto http_server = std::make_unique<http::Server>(
      loop_.context(), address, [router](http::Request r) { return router->Serve(std::move(r)); });

  auto landing = NewLandingPage("", Name, {{CommonConfig.MetricsPath, "Metrics"}, {"/healthz", "Health Check"}},
                                Version);
  if (!landing) {
    logger::logf(LogLevel::Error, "Failed to create landing page: {}", landing.error());
    return landing.error();
  }
  router->Handle("/", landing->Handler());
  router->Handle("/favicon.ico", favicon().Handler());

  server = std::move(http_server);
  logger::logf(LogLevel::Info, "Server is running on {}", address);
  return {};
}

}  // namespace server
