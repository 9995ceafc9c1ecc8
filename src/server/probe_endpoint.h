// ProbeEndpoint: the handler of "/probe?target=HOST:PORT", which collects
// from the ZooKeeper server the request names instead of the address file's.
// In order: with no allowed targets (probing off) it answers 403; a missing,
// repeated or malformed target gets 400, one outside the allowed patterns
// 403, all without any connection; then the middleware chain runs (the
// optional rate limit, shared with the metrics path); then a collector made
// for that one address is gathered in a registry of its own and exposed as
// the metrics path exposes its own, in the negotiated format and encoding.
// The registry of a target, with its collector and descriptors (never a
// figure), is made at its first probe and kept for the next ones, for up to
// kKeptTargets targets; past that the kept ones are dropped and made anew.
// Built during set-up only; Serve may then run for overlapping requests on
// any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/http/message.h"
#include "platform/prom/collector.h"
#include "platform/prom/registry.h"
#include "src/server/probe_target.h"
#include "src/server/request.h"

namespace server {

// The path it is served on.
inline constexpr const char* kProbePath = "/probe";

// Makes the collector of one collection from `address` ("host:port").
using TargetCollectorMaker = std::function<std::shared_ptr<prom::Collector>(const std::string& address)>;

class ProbeEndpoint {
 public:
  // No patterns: probing is off, and `make_collector` is never called.
  ProbeEndpoint(std::vector<TargetPattern> allowed, TargetCollectorMaker make_collector)
      : allowed_(std::move(allowed)), make_collector_(std::move(make_collector)) {}

  static constexpr size_t kKeptTargets = 256;

  // Appends steps to the middleware chain. Set-up only.
  void Use(std::initializer_list<HandlerFunc> steps);
  boost::asio::awaitable<http::Response> Serve(http::Request request) const;

  // The allowed target a request names, or the answer that refuses it.
  std::variant<ProbeTarget, http::Response> Check(const http::Request& request) const;

 private:
  // Check as a fresh answer and `target`, which stays empty for a refusal
  // (the answer is then the refusal).
  http::Response Admit(const http::Request& request, std::optional<ProbeTarget>& target) const;

  // The registry that collects from `address`: the kept one, or a new one
  // (then kept); an error when the collector cannot be registered.
  core::Result<std::shared_ptr<const prom::Registry>> RegistryFor(const std::string& address) const;

  std::vector<TargetPattern> allowed_;
  TargetCollectorMaker make_collector_;
  std::vector<HandlerFunc> handlers_;
  mutable std::mutex kept_mu_;
  mutable std::unordered_map<std::string, std::shared_ptr<const prom::Registry>> kept_;  // guarded by kept_mu_
};

}  // namespace server
