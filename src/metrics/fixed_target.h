// FixedTarget: one collection of a Quorumscope from an address it is handed
// (the target of a probe) rather than the address file's. It announces the
// Quorumscope's descriptors and collects through CollectFrom, so it serves
// the same families under the same options (source, TLS, all_keys, reset).
// Made per request; the Quorumscope it shares may serve any number at once.
#pragma once

#include <memory>
#include <string>

#include "platform/prom/collector.h"
#include "src/metrics/quorumscope.h"

namespace metrics {

class FixedTarget : public prom::Collector {
 public:
  FixedTarget(std::shared_ptr<Quorumscope> collector, std::string address)
      : collector_(std::move(collector)), address_(std::move(address)) {}

  void Describe(prom::DescSink& sink) override { collector_->Describe(sink); }
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override {
    return collector_->CollectFrom(sink, address_);
  }

 private:
  std::shared_ptr<Quorumscope> collector_;
  std::string address_;
};

}  // namespace metrics
