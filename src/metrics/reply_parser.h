// The parser of ZooKeeper's "mntr" reply: lines of a key and a value
// separated by white space, turned into the seventeen figures of Metrics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace logger {
class HeldLines;
}  // namespace logger

namespace metrics {

struct Metrics {
  double avg_latency = 0;
  double max_latency = 0;
  double min_latency = 0;
  double packets_received = 0;
  double packets_sent = 0;
  double num_alive_connections = 0;
  double outstanding_requests = 0;
  double server_state = 0;
  double znode_count = 0;
  double watch_count = 0;
  double ephemerals_count = 0;
  double approximate_data_size = 0;
  double open_file_descriptor_count = 0;
  double max_file_descriptor_count = 0;
  double followers = 0;
  double synced_followers = 0;
  double pending_syncs = 0;
};

// The number of a "zk_server_state" word: standalone 1, leader 2, follower
// 3, anything else 0 (case-sensitive).
double ServerStateNumber(std::string_view word);

// Parses a reply. Lines that are not a key and a value are logged at warn and
// skipped; a value that is not a number counts as 0. Fails only when a value
// is NaN or infinite: then "Error encoding to JSON: json: unsupported value:
// <NaN|+Inf|-Inf>" goes to standard output and the reason is returned.
// A key fills the field whose key it equals with letter case ignored; of
// several such keys the one last in byte order wins. Followers takes
// zk_learners (ZooKeeper 3.5 and later) when no key of zk_followers is there.
// With `held`, the warn lines are held there instead (and what it holds is
// written ahead of the line on standard output).
core::Result<Metrics> ParseMetrics(std::string_view reply, logger::HeldLines* held = nullptr);

// Whether ParseMetrics is sure to succeed on `reply`, told by a quick look
// that does not parse it: no field after a line's first begins like inf,
// infinity or nan (with a sign or not), and every byte is ASCII (a wider
// character may be white space that starts a field). False when unsure.
bool CannotFailToParse(std::string_view reply);

// The keys the families read, in lower case and without "zk_"
// ("avg_latency", ..., "learners").
std::vector<std::string_view> FamilyKeys();

// The value of a number text (decimal, hexadecimal with a binary exponent,
// inf, infinity, nan in any case); 0 with a warn line when it is none or out
// of range.
double ParseFloatOrZero(std::string_view text);

// The same without logging: the value, or the error text that the warn line
// would carry.
core::Result<double> ParseFloat(std::string_view text);

}  // namespace metrics
