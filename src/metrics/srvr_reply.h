// The parser of ZooKeeper's "srvr" reply, which every server of 3.5 and
// later answers by default: lines of a name, a colon and a value, such as
// "Latency min/avg/max: 0/0.5/3", "Received: 10", "Mode: leader". It feeds
// the families it carries and no others: a line that is missing or whose
// value is not a number leaves its figures out, never zero.
#pragma once

#include <optional>
#include <string_view>

namespace metrics {

struct SrvrFigures {
  std::optional<double> min_latency, avg_latency, max_latency;  // "Latency min/avg/max"
  std::optional<double> packets_received;                        // "Received"
  std::optional<double> packets_sent;                            // "Sent"
  std::optional<double> num_alive_connections;                   // "Connections"
  std::optional<double> outstanding_requests;                    // "Outstanding"
  std::optional<double> server_state;                            // "Mode", as ServerStateNumber gives it
  std::optional<double> znode_count;                             // "Node count"

  // Whether the reply carried any figure at all.
  bool Empty() const;
};

SrvrFigures ParseSrvr(std::string_view reply);

}  // namespace metrics
