#include "src/metrics/quorumscope.h"

#include "platform/core/text.h"
#include "platform/prom/names.h"
#include "platform/prom/sample.h"
#include "src/logger/log.h"
#include "src/metrics/zk_client.h"
#include "src/texts/fixed_texts.h"

namespace metrics {
namespace {

using logger::LogLevel;
using prom::MetricType;

prom::Desc Family(std::string_view suffix, std::string help, std::vector<std::string> labels = {}) {
  return prom::Desc(prom::BuildFQName("zookeeper", "", suffix), std::move(help), std::move(labels));
}

}  // namespace

std::string_view StateLabel(double state) {
  if (state == 1) return "standalone";
  if (state == 2) return "leader";
  if (state == 3) return "follower";
  return "unknown";
}

std::string_view WhitelistRefusal(std::string_view reply, std::string_view command) {
  std::string_view line = core::TrimSpace(reply);
  if (line.starts_with(command) && line.substr(command.size()) == texts::kNotInWhitelist) {
    return line;
  }
  return {};
}

bool IsNotServing(std::string_view reply) {
  return core::TrimSpace(reply) == texts::kNotServing;
}

Quorumscope::Quorumscope(std::string address_path)
    : upIndicator(Family("up", texts::kHelpUp)),
      avg_latency(Family("avg_latency", texts::kHelpAvgLatency)),
      max_latency(Family("max_latency", texts::kHelpMaxLatency)),
      min_latency(Family("min_latency", texts::kHelpMinLatency)),
      packets_received(Family("packets_received", texts::kHelpPacketsReceived)),
      packets_sent(Family("packets_sent", texts::kHelpPacketsSent)),
      num_alive_connections(Family("num_alive_connections", texts::kHelpAliveConnections)),
      outstanding_requests(Family("outstanding_requests", texts::kHelpOutstandingRequests)),
      server_state(Family("server_state", texts::kHelpServerState, {"state"})),
      znode_count(Family("znode_count", texts::kHelpZnodeCount)),
      watch_count(Family("watch_count", texts::kHelpWatchCount)),
      ephemerals_count(Family("ephemerals_count", texts::kHelpEphemeralsCount)),
      approximate_data_size(Family("approximate_data_size", texts::kHelpDataSize)),
      open_file_descriptor_count(Family("open_file_descriptor_count", texts::kHelpOpenFds)),
      max_file_descriptor_count(Family("max_file_descriptor_count", texts::kHelpMaxFds)),
      followers(Family("followers", texts::kHelpFollowers)),
      synced_followers(Family("synced_followers", texts::kHelpSyncedFollowers)),
      pending_syncs(Family("pending_syncs", texts::kHelpPendingSyncs)),
      address_path_(std::move(address_path)) {}

void Quorumscope::Describe(prom::DescSink& sink) {
  for (const prom::Desc* d :
       {&upIndicator, &avg_latency, &max_latency, &min_latency, &packets_received, &packets_sent,
        &num_alive_connections, &outstanding_requests, &server_state, &znode_count, &watch_count, &ephemerals_count,
        &approximate_data_size, &open_file_descriptor_count, &max_file_descriptor_count, &followers,
        &synced_followers, &pending_syncs}) {
    sink.Add(*d);
  }
}

std::string Quorumscope::CurrentAddress() {
  auto address = address_file_.Load(address_path_);
  std::lock_guard lock(mu_);
  if (!address) {
    logger::logf(LogLevel::Info, texts::kAddressUnreadable, address.error());
  } else {
    last_address_ = *address;
  }
  return last_address_;
}

boost::asio::awaitable<void> Quorumscope::Collect(prom::MetricSink& sink) {
  // Read once: both exchanges go to this address, whatever the file says
  // meanwhile, so a scrape never resets a server it did not read.
  co_await ZookeeperCollect(sink, CurrentAddress());
}

boost::asio::awaitable<void> Quorumscope::ZookeeperCollect(prom::MetricSink& sink, std::string address) {
  auto up = [&](double value) { sink.Add(prom::MustNewConstMetric(upIndicator, MetricType::kGauge, value)); };
  logger::logParts(LogLevel::Info, texts::kFetching);
  auto [reply, ok] = co_await sendZkCommand(address, "mntr");
  if (!ok) {
    logger::logParts(LogLevel::Error, texts::kFetchFailed);
    up(0);
    co_return;
  }
  if (std::string_view refusal = WhitelistRefusal(reply, "mntr"); !refusal.empty()) {
    logger::logWithFields(LogLevel::Error, {{"error", std::string(refusal)}}, texts::kFetchFailed);
    up(0);
    co_return;
  }
  if (IsNotServing(reply)) {
    // ZooKeeper answered but reported no figure: none is made up. The state
    // says why; there is nothing to reset.
    logger::logWithFields(LogLevel::Warn, {{"data", std::string(core::TrimSpace(reply))}},
                          "Zookeeper is not serving requests, no figures to report");
    up(1);
    sink.Add(prom::MustNewConstMetric(server_state, MetricType::kUntyped, 0, {std::string(StateLabel(0))}));
    co_return;
  }
  auto parsed = parseMetrics(core::TrimSpace(reply));
  if (!parsed) {
    logger::logParts(LogLevel::Error, texts::kScrapeFailed);
    up(0);
    co_return;
  }
  const Metrics& m = *parsed;
  up(1);
  auto add = [&](const prom::Desc& desc, MetricType type, double value) {
    sink.Add(prom::MustNewConstMetric(desc, type, value));
  };
  add(avg_latency, MetricType::kGauge, m.Avg_latency);
  add(max_latency, MetricType::kGauge, m.Max_latency);
  add(min_latency, MetricType::kGauge, m.Min_latency);
  add(packets_received, MetricType::kCounter, m.Packets_received);
  add(packets_sent, MetricType::kCounter, m.Packets_sent);
  add(num_alive_connections, MetricType::kGauge, m.Num_alive_connections);
  add(outstanding_requests, MetricType::kGauge, m.Outstanding_requests);
  sink.Add(prom::MustNewConstMetric(server_state, MetricType::kUntyped, m.Server_state,
                                    {std::string(StateLabel(m.Server_state))}));
  add(znode_count, MetricType::kGauge, m.Znode_count);
  add(watch_count, MetricType::kGauge, m.Watch_count);
  add(ephemerals_count, MetricType::kGauge, m.Ephemerals_count);
  add(approximate_data_size, MetricType::kGauge, m.Approximate_data_size);
  add(open_file_descriptor_count, MetricType::kGauge, m.Open_file_descriptor_count);
  add(max_file_descriptor_count, MetricType::kCounter, m.Max_file_descriptor_count);
  add(followers, MetricType::kGauge, m.Followers);
  add(synced_followers, MetricType::kGauge, m.Synced_followers);
  add(pending_syncs, MetricType::kGauge, m.Pending_syncs);
  co_await resetStatistics(std::move(address));
}

boost::asio::awaitable<void> Quorumscope::resetStatistics(std::string address) {
  logger::logParts(LogLevel::Info, texts::kResetting);
  auto [reply, ok] = co_await sendZkCommand(std::move(address), "srst");
  if (!ok || !WhitelistRefusal(reply, "srst").empty()) {
    logger::logParts(LogLevel::Warn, texts::kResetFailed);
  }
}

}  // namespace metrics
