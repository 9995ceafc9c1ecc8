// Quorumscope: the ZooKeeper collector. Every collection reads the ZooKeeper
// address once, from the fixed configuration path, sends "mntr" to it, parses
// the reply and hands over eighteen samples (zookeeper_up first), then sends
// "srst" to the same address so that ZooKeeper's statistics start afresh; on
// any failure it hands over zookeeper_up 0 alone and sends no "srst". A
// server that is not serving (an ensemble member without a quorum) yields
// zookeeper_up 1 and the state "unknown" alone, and no "srst". The entry
// code registers it in the metrics registry, which checks its samples against
// the eighteen descriptors it announces. Safe for overlapping collections:
// the descriptors are read-only, and the last address read is kept under a
// lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/prom/collector.h"
#include "src/metrics/reply_parser.h"
#include "src/config/zookeeper_address.h"

namespace metrics {

class Quorumscope : public prom::Collector {
 public:
  // `address_path` is the YAML file whose `zookeeper_uri` names the server.
  explicit Quorumscope(std::string address_path = config::kZookeeperAddressPath);

  // Hands over the eighteen descriptors in family order.
  void Describe(prom::DescSink& sink) override;
  // One collection: the address read once, then ZookeeperCollect with it.
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override;
  // The collection proper: both exchanges go to `address`.
  boost::asio::awaitable<void> ZookeeperCollect(prom::MetricSink& sink, std::string address);

 private:
  // The address file's `zookeeper_uri`; when the file cannot be read, the
  // last address read ("localhost:2181" at first).
  std::string CurrentAddress();
  boost::asio::awaitable<void> ResetStatistics(std::string address);

  prom::Desc up_, avg_latency_, max_latency_, min_latency_, packets_received_, packets_sent_,
      num_alive_connections_, outstanding_requests_, server_state_, znode_count_, watch_count_, ephemerals_count_,
      approximate_data_size_, open_file_descriptor_count_, max_file_descriptor_count_, followers_, synced_followers_,
      pending_syncs_;

  const std::string address_path_;
  config::ZookeeperAddressCache address_file_;
  std::mutex mu_;
  std::string last_address_ = "localhost:2181";  // guarded by mu_
};

// The label of zookeeper_server_state for a state number: "standalone",
// "leader", "follower" or "unknown".
std::string_view StateLabel(double state);

// The refusal ZooKeeper answers for a four-letter word it does not allow, or
// "" when `reply` is none.
std::string_view WhitelistRefusal(std::string_view reply, std::string_view command);

// Whether `reply` is what an ensemble member without a quorum answers every
// word with.
bool IsNotServing(std::string_view reply);

}  // namespace metrics
