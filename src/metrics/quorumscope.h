// Quorumscope: the ZooKeeper collector. Every collection reads the ZooKeeper
// address from the fixed configuration path, sends "mntr", parses the reply
// and hands over eighteen samples (zookeeper_up first), then sends "srst" so
// that ZooKeeper's statistics start afresh; on any failure it hands over
// zookeeper_up 0 alone and sends no "srst". Registered in the program's
// collector registry at program initialisation. Safe for overlapping
// collections: the descriptors are read-only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "platform/prom/collector.h"
#include "src/exporter/registry.h"
#include "src/metrics/reply_parser.h"

namespace metrics {

class Quorumscope : public exporter::Metric {
 public:
  Quorumscope();

  // Hands over the eighteen descriptors in family order.
  void Describe(prom::DescSink& sink) const;
  // One collection: the address refresh, then ZookeeperCollect.
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override;
  // The collection proper, against the current zkAddr.
  boost::asio::awaitable<void> ZookeeperCollect(prom::MetricSink& sink);

 private:
  boost::asio::awaitable<void> resetStatistics();

  prom::Desc upIndicator, avg_latency, max_latency, min_latency, packets_received, packets_sent,
      num_alive_connections, outstanding_requests, server_state, znode_count, watch_count, ephemerals_count,
      approximate_data_size, open_file_descriptor_count, max_file_descriptor_count, followers, synced_followers,
      pending_syncs;
};

std::shared_ptr<Quorumscope> NewQuorumscope();

// The label of zookeeper_server_state for a state number: "standalone",
// "leader", "follower" or "unknown".
std::string_view StateLabel(double state);

// The refusal ZooKeeper answers for a four-letter word it does not allow, or
// "" when `reply` is none.
std::string_view WhitelistRefusal(std::string_view reply, std::string_view command);

}  // namespace metrics
