/*
 * Answers a probe request by gathering metrics from the one server it names. Serve first has Admit
 * run Check, which yields either an allowed target or a finished refusal, then runs the middleware
 * steps, and then gathers from the registry RegistryFor finds or makes. Overlapping requests share
 * the map of kept registries, which is read and changed under its mutex, while the pattern and
 * step lists are only read once requests run.
 */
#include "src/server/probe_endpoint.h"

#include <fmt/format.h>

#include "platform/core/text.h"
#include "platform/http/query.h"
#include "platform/http/router.h"
#include "platform/prom/exposition.h"
#include "platform/prom/http_response.h"
#include "platform/prom/registry.h"

namespace server {

void ProbeEndpoint::Use(std::initializer_list<HandlerFunc> steps) {
  // Steps run in the order they were added, across calls too.
  for (const auto& step : steps) handlers_.push_back(step);
}

// The checks run from general to specific, and the first that fails decides the answer. The target
// is parsed before it is compared, because the patterns match a separate host and port.
std::variant<ProbeTarget, http::Response> ProbeEndpoint::Check(const http::Request& request) const {
  if (allowed_.empty()) {
    return http::TextError(403,
                           "probing is off: list the ZooKeeper servers it may collect from under probe_targets in "
                           "the configuration file (for instance probe_targets: [\"zk*.example.com:2181\"]) and "
                           "restart the service");
  }
  auto parsed = http::ParseTarget(request.target);
  if (!parsed) return http::TextError(400, parsed.error().message());
  auto values = http::QueryValues(parsed->raw_query, "target");
  if (!values) return http::TextError(400, values.error().message());
  if (values->empty()) return http::TextError(400, "missing target: ask for /probe?target=HOST:PORT");
  if (values->size() > 1) return http::TextError(400, "target is given more than once: name one HOST:PORT");
  const std::string& text = values->front();
  auto target = ParseProbeTarget(text);
  if (!target) {
    return http::TextError(400, fmt::format("invalid target {}: {}", core::Quote(text), target.error().message()));
  }
  if (!Allowed(allowed_, *target)) {
    return http::TextError(403, fmt::format("target {} is not in probe_targets", core::Quote(text)));
  }
  return std::move(target).value();
}

boost::asio::awaitable<http::Response> ProbeEndpoint::Serve(http::Request request) const {
  // Kept out of the coroutine's own statements: it only reads the request.
  std::optional<ProbeTarget> target;
  // `response` has two roles: with `target` empty it is the refusal, otherwise it is a blank
  // answer for the middleware to fill in.
  http::Response response = Admit(request, target);
  if (!target) co_return response;

  Request r{request, response, {}};
  for (const auto& step : handlers_) {
    step(r);
    // The first step that sets an error ends the chain, and what is in `response` by then is sent.
    // No registry has been looked up or made yet.
    if (r.error) co_return response;
  }
  auto registry = RegistryFor(target->Address());
  if (!registry) co_return http::TextError(500, registry.error().message());
  // The local shared pointer keeps the registry alive while the coroutine waits, even if another
  // request clears the map meanwhile.
  co_return prom::ToHttpResponse(co_await prom::ServeMetrics(**registry, std::string(request.Get("Accept")),
                                                             request.GetList("Accept-Encoding")));
}

core::Result<std::shared_ptr<const prom::Registry>> ProbeEndpoint::RegistryFor(const std::string& address) const {
  {
    // Held for the lookup alone, so making and registering a collector below does not block probes
    // of other targets.
    std::lock_guard lock(kept_mu_);
    if (auto it = kept_.find(address); it != kept_.end()) return it->second;
  }
  auto registry = std::make_shared<prom::Registry>();
  // A registry that fails here is not kept, so the next probe of this address tries again.
  if (core::Error err = registry->Register(make_collector_(address))) return err;
  std::lock_guard lock(kept_mu_);
  // With 256 targets kept, storing another empties the map first and leaves one entry. Scrapes
  // under way hold their own pointers and are not disturbed.
  if (kept_.size() >= kKeptTargets) kept_.clear();
  // Two requests may both have missed the lookup and built a registry. try_emplace keeps the one
  // stored first, and the later request returns that one and drops its own.
  return kept_.try_emplace(address, std::move(registry)).first->second;
}

http::Response ProbeEndpoint::Admit(const http::Request& request, std::optional<ProbeTarget>& target) const {
  auto checked = Check(request);
  if (auto* refusal = std::get_if<http::Response>(&checked)) return std::move(*refusal);
  target = std::get<ProbeTarget>(std::move(checked));
  return {};
}

}  // namespace server
