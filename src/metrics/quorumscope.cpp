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
    : up_(Family("up", texts::kHelpUp)),
      avg_latency_(Family("avg_latency", texts::kHelpAvgLatency)),
      max_latency_(Family("max_latency", texts::kHelpMaxLatency)),
      min_latency_(Family("min_latency", texts::kHelpMinLatency)),
      packets_received_(Family("packets_received", texts::kHelpPacketsReceived)),
      packets_sent_(Family("packets_sent", texts::kHelpPacketsSent)),
      num_alive_connections_(Family("num_alive_connections", texts::kHelpAliveConnections)),
      outstanding_requests_(Family("outstanding_requests", texts::kHelpOutstandingRequests)),
      server_state_(Family("server_state", texts::kHelpServerState, {"state"})),
      znode_count_(Family("znode_count", texts::kHelpZnodeCount)),
      watch_count_(Family("watch_count", texts::kHelpWatchCount)),
      ephemerals_count_(Family("ephemerals_count", texts::kHelpEphemeralsCount)),
      approximate_data_size_(Family("approximate_data_size", texts::kHelpDataSize)),
      open_file_descriptor_count_(Family("open_file_descriptor_count", texts::kHelpOpenFds)),
      max_file_descriptor_count_(Family("max_file_descriptor_count", texts::kHelpMaxFds)),
      followers_(Family("followers", texts::kHelpFollowers)),
      synced_followers_(Family("synced_followers", texts::kHelpSyncedFollowers)),
      pending_syncs_(Family("pending_syncs", texts::kHelpPendingSyncs)),
      address_path_(std::move(address_path)) {}

void Quorumscope::Describe(prom::DescSink& sink) {
  for (const prom::Desc* d :
       {&up_, &avg_latency_, &max_latency_, &min_latency_, &packets_received_, &packets_sent_,
        &num_alive_connections_, &outstanding_requests_, &server_state_, &znode_count_, &watch_count_, &ephemerals_count_,
        &approximate_data_size_, &open_file_descriptor_count_, &max_file_descriptor_count_, &followers_,
        &synced_followers_, &pending_syncs_}) {
    sink.Add(*d);
  }
}

std::string Quorumscope::CurrentAddress() {
  auto address = address_file_.Load(address_path_);
  std::lock_guard lock(mu_);
  if (!address) {
    logger::Logf(LogLevel::Info, texts::kAddressUnreadable, address.error());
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
  auto up = [&](double value) { sink.Add(prom::MustNewConstMetric(up_, MetricType::kGauge, value)); };
  logger::LogParts(LogLevel::Info, texts::kFetching);
  auto [reply, ok] = co_await SendZkCommand(address, "mntr");
  if (!ok) {
    logger::LogParts(LogLevel::Error, texts::kFetchFailed);
    up(0);
    co_return;
  }
  if (std::string_view refusal = WhitelistRefusal(reply, "mntr"); !refusal.empty()) {
    logger::LogWithFields(LogLevel::Error, {{"error", std::string(refusal)}}, texts::kFetchFailed);
    up(0);
    co_return;
  }
  if (IsNotServing(reply)) {
    // ZooKeeper answered but reported no figure: none is made up. The state
    // says why; there is nothing to reset.
    logger::LogWithFields(LogLevel::Warn, {{"data", std::string(core::TrimSpace(reply))}},
                          "Zookeeper is not serving requests, no figures to report");
    up(1);
    sink.Add(prom::MustNewConstMetric(server_state_, MetricType::kUntyped, 0, {std::string(StateLabel(0))}));
    co_return;
  }
  auto parsed = ParseMetrics(core::TrimSpace(reply));
  if (!parsed) {
    logger::LogParts(LogLevel::Error, texts::kScrapeFailed);
    up(0);
    co_return;
  }
  const Metrics& m = *parsed;
  up(1);
  auto add = [&](const prom::Desc& desc, MetricType type, double value) {
    sink.Add(prom::MustNewConstMetric(desc, type, value));
  };
  add(avg_latency_, MetricType::kGauge, m.avg_latency);
  add(max_latency_, MetricType::kGauge, m.max_latency);
  add(min_latency_, MetricType::kGauge, m.min_latency);
  add(packets_received_, MetricType::kCounter, m.packets_received);
  add(packets_sent_, MetricType::kCounter, m.packets_sent);
  add(num_alive_connections_, MetricType::kGauge, m.num_alive_connections);
  add(outstanding_requests_, MetricType::kGauge, m.outstanding_requests);
  sink.Add(prom::MustNewConstMetric(server_state_, MetricType::kUntyped, m.server_state,
                                    {std::string(StateLabel(m.server_state))}));
  add(znode_count_, MetricType::kGauge, m.znode_count);
  add(watch_count_, MetricType::kGauge, m.watch_count);
  add(ephemerals_count_, MetricType::kGauge, m.ephemerals_count);
  add(approximate_data_size_, MetricType::kGauge, m.approximate_data_size);
  add(open_file_descriptor_count_, MetricType::kGauge, m.open_file_descriptor_count);
  add(max_file_descriptor_count_, MetricType::kCounter, m.max_file_descriptor_count);
  add(followers_, MetricType::kGauge, m.followers);
  add(synced_followers_, MetricType::kGauge, m.synced_followers);
  add(pending_syncs_, MetricType::kGauge, m.pending_syncs);
  co_await ResetStatistics(std::move(address));
}

boost::asio::awaitable<void> Quorumscope::ResetStatistics(std::string address) {
  logger::LogParts(LogLevel::Info, texts::kResetting);
  auto [reply, ok] = co_await SendZkCommand(std::move(address), "srst");
  if (!ok || !WhitelistRefusal(reply, "srst").empty()) {
    logger::LogParts(LogLevel::Warn, texts::kResetFailed);
  }
}

}  // namespace metrics
