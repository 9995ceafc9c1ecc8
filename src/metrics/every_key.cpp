#include "src/metrics/every_key.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/text.h"
#include "platform/prom/sample.h"
#include "src/logger/log.h"
#include "src/metrics/reply_parser.h"

namespace metrics {
namespace {

using logger::LogLevel;
using prom::MetricType;

// The names taken besides those of the families' keys: zookeeper_up, and
// the source and info families.
constexpr std::string_view kOtherTakenNames[] = {"zookeeper_up", "zookeeper_source", "zookeeper_info"};

// ZooKeeper 3.8's running totals: counts it only adds to, which its reset
// clears.
constexpr std::string_view kCounters[] = {
    "add_dead_watcher_stall_time", "auth_failed_count", "bytes_received_count",
    "cnxn_closed_without_zk_server_running", "commit_count", "connection_drop_count", "connection_rejected",
    "connection_request_count", "connection_revalidate_count", "dead_watchers_cleared", "dead_watchers_queued",
    "diff_count", "digest_mismatches_count", "ensemble_auth_fail", "ensemble_auth_skip", "ensemble_auth_success",
    "insecure_admin_count", "large_requests_rejected", "learner_commit_received_count",
    "learner_proposal_received_count", "looking_count", "outstanding_changes_queued", "outstanding_changes_removed",
    "prep_processor_request_queued", "proposal_count", "quit_leading_due_to_disloyal_voter",
    "request_commit_queued", "request_throttle_wait_count", "requests_not_forwarded_to_commit_processor",
    "response_bytes", "response_packet_cache_hits", "response_packet_cache_misses",
    "response_packet_get_children_cache_hits", "response_packet_get_children_cache_misses", "revalidate_count",
    "sessionless_connections_expired", "skip_learner_request_to_next_processor_count", "snap_count",
    "stale_replies", "stale_requests", "stale_requests_dropped", "stale_sessions_expired",
    "sync_processor_request_queued", "throttled_ops", "tls_handshake_exceeded", "unrecoverable_error_count",
    "unsuccessful_handshake"};

// ZooKeeper 3.8's figures of the moment.
constexpr std::string_view kGauges[] = {
    "connection_drop_probability", "global_sessions", "last_client_response_size", "last_proposal_size",
    "leader_uptime", "local_sessions", "non_mtls_local_conn_count", "non_mtls_remote_conn_count",
    "outstanding_tls_handshake", "quorum_size", "synced_non_voting_followers", "synced_observers", "uptime",
    "watch_bytes"};

constexpr std::pair<std::string_view, double> kQuantiles[] = {
    {"p50_", 0.5}, {"p95_", 0.95}, {"p99_", 0.99}, {"p999_", 0.999}};

// The keys of a table, for lookups by hash: a reply has hundreds of keys,
// and a search through a table for each compares many of them byte by byte.
template <size_t N>
std::unordered_set<std::string_view> SetOf(const std::string_view (&table)[N]) {
  return {std::begin(table), std::end(table)};
}

bool IsCounterKey(std::string_view key) {
  static const std::unordered_set<std::string_view> counters = SetOf(kCounters);
  return counters.contains(key);
}

bool IsGaugeKey(std::string_view key) {
  static const std::unordered_set<std::string_view> gauges = SetOf(kGauges);
  return gauges.contains(key);
}

// The keys the eighteen families read ("avg_latency", ..., "learners").
bool IsFamilyKey(std::string_view key) {
  static const std::vector<std::string_view> keys = FamilyKeys();
  static const std::unordered_set<std::string_view> set(keys.begin(), keys.end());
  return set.contains(key);
}

// ASCII only, as in the C locale the service runs in: no call per byte.
inline bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Sanitized(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (!IsAsciiAlnum(c) && c != '_') c = '_';
  }
  return out;
}

// A family's name and the factor its values take: milliseconds ("_ms") as
// seconds; a running total's "_count" as "_total"; any other "_count" as
// "_number", since only a summary's series end in "_count".
struct Naming {
  std::string name;
  double scale = 1;
};

Naming NameOf(std::string_view key, MetricType type) {
  Naming n{"zookeeper_" + Sanitized(key)};
  auto strip = [&](std::string_view suffix) {
    if (!n.name.ends_with(suffix)) return false;
    n.name.erase(n.name.size() - suffix.size());
    return true;
  };
  if (strip("_ms")) {
    n.name += "_seconds";
    n.scale = 0.001;
  }
  if (type == MetricType::kCounter) {
    strip("_count");
    n.name += "_total";
  } else if (strip("_count")) {
    n.name += "_number";
  }
  return n;
}

// One key of the reply: its lower-case name without "zk_", its text, and
// its value when the text is a number.
struct Entry {
  std::string key;
  std::string text;
  std::optional<double> number;
  bool taken = false;  // by a set, as one of its series
};

// The keys of a reply in byte order, each once (its last line counts),
// found by hash: a set looks up a dozen keys of its own.
class Entries {
 public:
  explicit Entries(std::string_view reply) {
    while (!reply.empty()) {
      const size_t nl = reply.find('\n');
      std::string_view line = reply.substr(0, nl);
      reply = nl == std::string_view::npos ? std::string_view() : reply.substr(nl + 1);
      size_t gap = 0;
      while (gap < line.size() && line[gap] != ' ' && line[gap] != '\t') gap++;
      if (gap == line.size() || gap == 0) continue;
      std::string key(line.substr(0, gap));
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));  // as tolower in the C locale
      }
      if (key.starts_with("zk_")) key.erase(0, 3);
      if (key.empty() || IsFamilyKey(key)) continue;
      std::string text(core::TrimSpace(line.substr(gap)));
      auto number = ParseFloat(text);
      entries_.push_back(Entry{std::move(key), std::move(text), number ? std::optional<double>(*number) : std::nullopt});
    }
    // In byte order; of the lines of one key (kept in reply order by the
    // stable sort), the last.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    auto last_of_each = [](const Entry& a, const Entry& b) { return a.key == b.key; };
    std::reverse(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end(), last_of_each), entries_.end());
    std::reverse(entries_.begin(), entries_.end());
    index_.reserve(entries_.size());
    for (Entry& entry : entries_) index_.emplace(entry.key, &entry);
  }
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;

  std::vector<Entry>& all() { return entries_; }
  // The entry of `key`, or nullptr when there is none or a set took it.
  const Entry* Find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() || it->second->taken ? nullptr : it->second;
  }
  void Take(const std::string& key) {
    if (auto it = index_.find(key); it != index_.end()) it->second->taken = true;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, Entry*> index_;  // into entries_, which no longer changes
};

// The names handed out so far, families' and series'.
class Names {
 public:
  Names() {
    for (std::string_view name : kOtherTakenNames) taken_.emplace(name);
    // Each family is named after its key (zk_learners fills zookeeper_followers).
    for (std::string_view key : FamilyKeys()) taken_.insert("zookeeper_" + std::string(key));
  }
  // Takes all of `names`, or none when one is taken already.
  bool Take(std::initializer_list<std::string> names) {
    for (const auto& n : names) {
      if (taken_.contains(n)) return false;
    }
    taken_.insert(names.begin(), names.end());
    return true;
  }

 private:
  // By hash: every name begins with "zookeeper_", which an ordered set
  // compares again at every step.
  std::unordered_set<std::string> taken_;
};

void LeftOut(std::string_view key) {
  logger::LogWithFields(LogLevel::Debug, {{"key", std::string(key)}}, "A key's name is taken, leaving it out");
}

}  // namespace

void EveryKey(std::string_view reply, prom::MetricSink& sink) {
  Entries entries(reply);
  Names names;
  // A sample that cannot be made (a help text of bytes that are no UTF-8,
  // from a reply of noise) is left out.
  auto add = [&](const std::string& name, const std::string& help, MetricType type, double value) {
    auto sample = prom::NewConstMetric(prom::Desc(name, help), type, value);
    if (sample) sink.Add(std::move(sample).value());
  };

  // Sets first, so that their series keep their names.
  std::vector<std::string> sets;
  for (const Entry& entry : entries.all()) {
    if (!entry.key.starts_with("cnt_") || !entry.number) continue;
    const Entry* sum = entries.Find("sum_" + entry.key.substr(4));
    if (sum && sum->number) sets.push_back(entry.key.substr(4));
  }
  for (const std::string& x : sets) {
    const Naming n = NameOf(x, MetricType::kSummary);
    const std::string& name = n.name;
    if (!names.Take({name, name + "_sum", name + "_count", name + "_min", name + "_max"})) {
      LeftOut(x);
      continue;
    }
    std::map<double, double> quantiles;
    for (const auto& [prefix, q] : kQuantiles) {
      const Entry* e = entries.Find(std::string(prefix) + x);
      if (e && e->number) quantiles[q] = *e->number * n.scale;
    }
    const double count = std::clamp(*entries.Find("cnt_" + x)->number, 0.0, 1e18);  // NaN stays NaN
    auto summary = prom::NewConstSummary(
        prom::Desc(name, "ZooKeeper's cnt_" + Sanitized(x) + " and sum_" + Sanitized(x) +
                             (quantiles.empty() ? "" : ", with the quantiles of p50_" + Sanitized(x) + " to p999_" + Sanitized(x)) +
                             (n.scale != 1 ? ", in seconds" : "")),
        count > 0 ? static_cast<uint64_t>(count) : 0, *entries.Find("sum_" + x)->number * n.scale, quantiles);
    if (summary) sink.Add(std::move(summary).value());
    for (const char* bound : {"min", "max"}) {
      const Entry* e = entries.Find(std::string(bound) + "_" + x);
      if (e && e->number) {
        add(name + "_" + bound, "ZooKeeper's " + Sanitized(e->key) + (n.scale != 1 ? ", in seconds" : ""), MetricType::kGauge,
            *e->number * n.scale);
      }
    }
    for (const char* part : {"cnt_", "sum_", "avg_", "min_", "max_", "p50_", "p95_", "p99_", "p999_"}) {
      entries.Take(part + x);
    }
  }

  std::vector<std::pair<std::string, std::string>> texts;  // label name, value
  for (const Entry& entry : entries.all()) {
    if (entry.taken) continue;
    const std::string& key = entry.key;
    if (!entry.number) {
      texts.emplace_back(Sanitized(key), entry.text);
      continue;
    }
    MetricType type = MetricType::kUntyped;
    if (IsCounterKey(key)) {
      type = MetricType::kCounter;
    } else if (IsGaugeKey(key) || key.starts_with("avg_") || key.starts_with("min_") || key.starts_with("max_") ||
               key.starts_with("p50_") || key.starts_with("p95_") || key.starts_with("p99_") ||
               key.starts_with("p999_")) {
      type = MetricType::kGauge;
    }
    const Naming n = NameOf(key, type);
    if (!names.Take({n.name})) {
      LeftOut(key);
      continue;
    }
    add(n.name, "ZooKeeper's " + Sanitized(key) + (n.scale != 1 ? ", in seconds" : ""), type, *entry.number * n.scale);
  }

  if (!texts.empty()) {
    std::vector<std::string> labels, values;
    for (auto& [label, value] : texts) {
      // A label name may not begin with a digit or with "__".
      labels.push_back(std::isdigit(static_cast<unsigned char>(label[0])) || label.starts_with("__") ? "key_" + label
                                                                                                      : label);
      values.push_back(std::move(value));
    }
    auto info = prom::NewConstMetric(prom::Desc("zookeeper_info", "ZooKeeper's figures that are no number, as labels",
                                                std::move(labels)),
                                     MetricType::kGauge, 1, std::move(values));
    if (info) sink.Add(std::move(info).value());
  }
}

}  // namespace metrics
