// Every figure of a "mntr" reply (or of the AdminServer's, turned into one)
// beyond the eighteen families, each typed by one written rule. With keys
// taken without "zk_" and compared in lower case:
//   1. The keys the eighteen families read are left out.
//   2. A set: every X with both cnt_X and sum_X becomes the summary
//      zookeeper_X (count cnt_X, sum sum_X, and the quantiles 0.5, 0.95,
//      0.99 and 0.999 of p50_X, p95_X, p99_X and p999_X where present), with
//      min_X and max_X as the gauges zookeeper_X_min and zookeeper_X_max;
//      avg_X is left out (it is sum over count).
//   3. A running total that ZooKeeper 3.8 counts up (kCounters) is a counter.
//   4. A figure of the moment that ZooKeeper 3.8 reports (kGauges), and any
//      avg_, min_, max_ or pNN_ key outside a set, is a gauge.
//   5. Any other number is untyped: its meaning is not known here.
//   6. Values that are no number become the labels of zookeeper_info 1.
// Names are "zookeeper_" and the key (for a set, X), with each character
// other than a letter, digit or "_" as "_"; then a name ending in "_ms"
// ends in "_seconds" instead, its values divided by 1000; a counter's name
// ends in "_total" (in place of a final "_count"); any other final "_count"
// becomes "_number" (only a summary's series end in "_count"). A key whose
// name is already taken (by the eighteen families, by a set's series, or by
// an earlier key) is left out.
// ZooKeeper's reset ("srst", "stat_reset") clears the sets and the running
// totals: with it, each scrape's counts and sums are those of the interval
// since the previous scrape. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "platform/prom/collector.h"

namespace metrics {

// Hands over the families of `reply` by the rule above.
void EveryKey(std::string_view reply, prom::MetricSink& sink);

}  // namespace metrics
