// Registry: the metrics registry that the exposition gathers from. A fresh
// one holds no collectors, so nothing but what is registered in it appears.
//
// Register checks the descriptors a collector announces (validity, clashes
// with those already registered) and refuses it with an error; a collector
// announcing none is filed unchecked and always accepted. Gather runs every
// collector, one after the other, and checks and sorts their samples (see
// gather.h). Thread-safe: Register and any number of overlapping Gathers may
// run at once; a Gather works on the collectors registered when it started.
#pragma once

#include "platform/core/error.h"
#include "platform/prom/collector.h"
#include "platform/prom/gather.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <shared_mutex>

namespace prom {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  core::Error Register(std::shared_ptr<Collector> collector);

  // The families of all collectors with the errors met on the way, once
  // every collection and the work it deferred (MetricSink::Defer) have
  // ended. `while_deferred`, when given, gets the families as soon as the
  // collections have handed over their samples, and the result then holds
  // only the errors. The first deferred work is awaited once that is done
  // (a wait for a reply under way, say, needs no start of its own); any
  // further work starts when it is deferred and runs beside. The registry must
  // outlive the returned coroutine.
  boost::asio::awaitable<Gathered> Gather(std::function<void(const Gathered&)> while_deferred = {}) const;

 private:
  struct State;  // immutable once published; replaced whole by Register
  std::shared_ptr<const State> Snapshot() const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const State> state_;  // guarded by mu_; null when empty
};

}  // namespace prom
