// One scrape of the service's metrics path as Prometheus makes it in text
// format, and the check that its answer is a good one: status 200 and the
// eighteen zookeeper_* families, with zookeeper_up 1.
#pragma once

#include <array>
#include <string>

#include "platform/http/test_client.h"

namespace bench {

// The families of a good scrape, zookeeper_up first.
inline constexpr std::array<const char*, 18> kFamilies = {
    "zookeeper_up",
    "zookeeper_avg_latency",
    "zookeeper_max_latency",
    "zookeeper_min_latency",
    "zookeeper_packets_received",
    "zookeeper_packets_sent",
    "zookeeper_num_alive_connections",
    "zookeeper_outstanding_requests",
    "zookeeper_server_state",
    "zookeeper_znode_count",
    "zookeeper_watch_count",
    "zookeeper_ephemerals_count",
    "zookeeper_approximate_data_size",
    "zookeeper_open_file_descriptor_count",
    "zookeeper_max_file_descriptor_count",
    "zookeeper_followers",
    "zookeeper_synced_followers",
    "zookeeper_pending_syncs",
};

// "GET /metrics" on a keep-alive connection, asking for the text format
// without compression.
std::string ScrapeRequest();

// Empty when `answer` is a good scrape, else what is wrong with it.
std::string CheckScrape(const http::testing::RawResponse& answer);

// Scrapes once on `client` and checks the answer; throws Failure when there
// is no answer or a bad one. `full` checks every family; otherwise only the
// status and zookeeper_up 1, which is cheaper for timed loops.
void ScrapeOnce(http::testing::RawClient& client, bool full);

}  // namespace bench
