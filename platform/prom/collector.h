// Collector: a producer of samples, registered in a Registry.
//
// Describe hands over the descriptors of every sample the collector can
// produce; a collector that hands over none is "unchecked": the registry
// accepts it without looking and checks only its samples. Collect is a
// coroutine that hands the samples of one collection to the sink, one at a
// time, and is awaited by the gatherer (with what it defers, see
// MetricSink::Defer); overlapping gathers call Collect
// concurrently, so a collector must allow that. Collect reports its failures
// as samples (NewInvalidMetric) rather than by throwing.
#pragma once

#include "platform/prom/desc.h"
#include "platform/prom/sample.h"

#include <boost/asio/awaitable.hpp>

namespace prom {

class DescSink {
 public:
  virtual void Add(Desc desc) = 0;

 protected:
  ~DescSink() = default;
};

// The gatherer's sink. Add may be called from any thread while Collect runs,
// but not after Collect has completed.
class MetricSink {
 public:
  virtual void Add(Sample sample) = 0;
  // Work of the collection that adds no sample but must end before what was
  // gathered is served (a reset that follows a collection, say). It must
  // not Add. A gatherer may run it beside its own work on the samples, on
  // the executor of the Collect that hands it over, and wait for it before
  // it serves them; this default awaits it at once.
  virtual boost::asio::awaitable<void> Defer(boost::asio::awaitable<void> work) { co_await std::move(work); }

 protected:
  ~MetricSink() = default;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(DescSink& sink) = 0;
  virtual boost::asio::awaitable<void> Collect(MetricSink& sink) = 0;
};

}  // namespace prom
