// The program's registry of metric producers. Producers register at program
// initialisation; the registry is then registered in the metrics registry as
// one collector that announces no descriptors, so only the samples its
// producers hand over on each gather are checked.
//
// Register takes the lock exclusively; GetMetrics takes it shared and returns
// a snapshot; Collect calls each producer of a snapshot in registration order
// on the calling coroutine, holding no lock. Thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/prom/collector.h"
#include "platform/prom/registry.h"

namespace exporter {

// A producer of metrics.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual boost::asio::awaitable<void> Collect(prom::MetricSink& sink) = 0;
};

class Registry : public prom::Collector {
 public:
  void Register(std::shared_ptr<Metric> metric);
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;

  // Announces nothing.
  void Describe(prom::DescSink& sink) override;
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override;

 private:
  std::vector<std::shared_ptr<Metric>> metrics;  // guarded by mu
  mutable std::shared_mutex mu;
};

std::shared_ptr<Registry> NewRegistry();

// The process-wide registry, made on first use.
const std::shared_ptr<Registry>& defaultRegistry();

// Registers a producer in defaultRegistry.
void Register(std::shared_ptr<Metric> metric);

// Registers defaultRegistry in the metrics registry; a refusal ends the
// process with status 1 and the refusal on standard error.
void RegisterPrometheus(prom::Registry& registry);

}  // namespace exporter
