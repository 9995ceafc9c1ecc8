#include "src/server/setup_http.h"

#include "platform/core/fd_io.h"
#include "platform/core/text.h"
#include "platform/http/router.h"
#include "src/logger/log.h"
#include "src/ratelimit/ratelimit.h"
#include "src/server/head.h"
#include "src/server/healthz.h"
#include "src/server/landpage.h"
#include "src/server/metrics_endpoint.h"
#include "src/server/probe_endpoint.h"
#include "src/server/ratelimit_middleware.h"
#include "src/texts/fixed_texts.h"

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

// The probe endpoint of the settings' `probe_targets`: none when the key is
// not given. With probing on, the metrics path must leave "/probe" free;
// with it off, a metrics path there keeps it, as it always did.
core::Result<std::shared_ptr<ProbeEndpoint>> MakeProbeEndpoint(const config::Settings& settings,
                                                               TargetCollectorMaker probe_collectors) {
  if (!settings.probe_targets) return std::shared_ptr<ProbeEndpoint>();
  auto patterns = ParseTargetPatterns(*settings.probe_targets);
  if (!patterns) return patterns.error();
  const bool taken = settings.metrics_path == kProbePath || settings.metrics_path == std::string(kProbePath) + "/";
  if (patterns->empty()) {
    if (taken) return std::shared_ptr<ProbeEndpoint>();
    return std::make_shared<ProbeEndpoint>(std::vector<TargetPattern>{}, nullptr);
  }
  if (taken) {
    return core::Error::New(fmt::format("invalid metrics path {}: probe_targets turns on {} there",
                                        core::Quote(settings.metrics_path), kProbePath));
  }
  if (!probe_collectors) return core::Error::New("probe_targets is set but nothing can collect from them");
  return std::make_shared<ProbeEndpoint>(std::move(patterns).value(), std::move(probe_collectors));
}

}  // namespace

core::Result<std::unique_ptr<http::Server>> SetUpHttp(asiox::EventLoop& loop, const std::string& name,
                                                     const std::string& version, const config::Settings& settings,
                                                     const config::Options& options,
                                                     std::shared_ptr<prom::Registry> registry,
                                                     TargetCollectorMaker probe_collectors) {
  if (core::Error err = CheckMetricsPath(settings.metrics_path)) {
    logger::Logf(LogLevel::Error, texts::kRoutesFailed, err);
    return err;
  }
  auto probe = MakeProbeEndpoint(settings, std::move(probe_collectors));
  if (!probe) {
    logger::Logf(LogLevel::Error, texts::kRoutesFailed, probe.error());
    return probe.error();
  }
  auto router = std::make_shared<http::Router>();
  auto health = std::make_shared<const HealthCheck>(name);
  auto metrics = std::make_shared<MetricsEndpoint>(std::move(registry));
  for (core::Error err :
       {router->Handle("/healthz", [health](http::Request r) { return health->Serve(std::move(r)); }),
        router->Handle(settings.metrics_path, [metrics](http::Request r) { return metrics->Serve(std::move(r)); })}) {
    if (err) {
      logger::Logf(LogLevel::Error, texts::kRoutesFailed, err);
      return err;
    }
  }
  if (*probe) {
    if (core::Error err = router->Handle(kProbePath, [probe = *probe](http::Request r) { return probe->Serve(std::move(r)); })) {
      logger::Logf(LogLevel::Error, texts::kRoutesFailed, err);
      return err;
    }
  }

  if (options.use_ratelimit) {
    auto limiter = ratelimit::NewRateLimiter(loop.context(), options.rate_limit_interval, options.rate_limit_size);
    if (!limiter) {
      // The metrics path is then served without a limit.
      logger::Logf(LogLevel::Error, texts::kRateLimitInitError, limiter.error());
    } else {
      // One bucket for both: probes and scrapes of the metrics path alike.
      const HandlerFunc limit = Ratelimit(*limiter, options.rate_limit_interval, options.rate_limit_size);
      metrics->Use({limit});
      if (*probe) (*probe)->Use({limit});
    }
  }

  std::string address = fmt::format("{}:{}", settings.address, settings.port);
  (void)core::WriteAll(1, fmt::format(texts::kListeningBanner, name, "http", address));  // as any log line
  auto http_server =
      std::make_unique<http::Server>(loop.contexts(), address, [router](http::Request r) { return router->Serve(std::move(r)); });

  auto landing =
      NewLandingPage("", name, {{settings.metrics_path, "Metrics"}, {"/healthz", "Health Check"}}, version);
  if (!landing) {
    logger::Logf(LogLevel::Error, texts::kLandingPageFailed, landing.error());
    return landing.error();
  }
  for (core::Error err : {router->Handle("/", landing->Handler()), router->Handle("/favicon.ico", favicon().Handler())}) {
    if (err) {
      logger::Logf(LogLevel::Error, texts::kRoutesFailed, err);
      return err;
    }
  }

  logger::Logf(LogLevel::Info, texts::kServerRunningOn, address);
  return http_server;
}

}  // namespace server
