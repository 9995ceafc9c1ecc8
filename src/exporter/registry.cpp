/*
 * Keeps a lock-guarded list of metric producers and runs them in turn on each gather. Collect
 * works on the copy that GetMetrics returns, so a producer may call Register meanwhile; the
 * newcomer first runs on the next gather.
 */
#include "src/exporter/registry.h"

#include <cstdlib>
#include <mutex>

#include "platform/core/fd_io.h"
#include "src/logger/log.h"

namespace exporter {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu);
  metrics.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu);
  return metrics;
}

void Registry::Describe(prom::DescSink&) {}

boost::asio::awaitable<void> Registry::Collect(prom::MetricSink& sink) {
  // The temporary vector lives until the loop ends, and its shared pointers keep the producers
  // alive across each co_await.
  for (const auto& metric : GetMetrics()) co_await metric->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

const std::shared_ptr<Registry>& defaultRegistry() {
  static const std::shared_ptr<Registry> registry = NewRegistry();
  return registry;
}

void Register(std::shared_ptr<Metric> metric) { defaultRegistry()->Register(std::move(metric)); }

void RegisterPrometheus(prom::Registry& registry) {
  if (core::Error err = registry.Register(defaultRegistry())) {
    logger::logf(logger::LogLevel::Error, "{}", err);
    core::WriteAll(2, err.message() + "\n");
    std::exit(1);
  }
}

}  // namespace exporter
