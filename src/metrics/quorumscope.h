// Quorumscope: the ZooKeeper collector. Every collection reads the ZooKeeper
// address once, from the fixed configuration path, sends "mntr" to it, parses
// the reply and hands over eighteen samples (zookeeper_up first), then sends
// "srst" to the same address so that ZooKeeper's statistics start afresh
// (unless the options turn the reset off); on
// any failure it hands over zookeeper_up 0 alone and sends no "srst". A
// server that is not serving (an ensemble member without a quorum) yields
// zookeeper_up 1 and the state "unknown" alone, and no "srst". The entry
// code registers it in the metrics registry, which checks its samples against
// the eighteen descriptors it announces. Safe for overlapping collections:
// the descriptors are read-only, and the last address read is kept under a
// lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/prom/collector.h"
#include "src/metrics/reply_parser.h"
#include "src/config/zookeeper_address.h"
#include "src/metrics/admin_client.h"
#include "src/metrics/zk_client.h"

namespace logger {
class HeldLines;
}  // namespace logger

namespace metrics {

// Where a collection reads ZooKeeper's figures: the four-letter words
// ("mntr", then "srst"), the AdminServer ("monitor", then "stat_reset"), or
// "auto": "mntr" first and, when ZooKeeper's whitelist refuses it, the
// AdminServer if it answers, else "srvr", which feeds fewer families and
// resets nothing.
enum class Source { kFourLetterWords, kAdmin, kAuto };

// "four-letter words", "admin" or "auto"; an error naming them otherwise.
[[nodiscard]] core::Result<Source> ParseSource(std::string_view word);

struct CollectorOptions {
  Source source = Source::kFourLetterWords;
  // Where the AdminServer's commands are; none: port 8080 of the host of
  // each scrape's ZooKeeper address, path "/commands".
  std::optional<AdminUrl> admin_url;
  // Whether a collection through "mntr" or the AdminServer also hands over
  // every other figure of the reply (see every_key.h). The collector then
  // announces no descriptors: its families depend on the server.
  bool all_keys = false;
  // Whether each successful collection resets ZooKeeper's statistics
  // ("srst", or the AdminServer's "stat_reset"). Off, the latencies and
  // counts run since ZooKeeper's start (or since whoever reset them last).
  bool reset_statistics = true;
  // Whether the four-letter words go over TLS (to a secureClientPort).
  bool four_letter_words_over_tls = false;
  // When the connection for "srst" is begun, once a collection was served:
  // as soon as "mntr" is written, or once the reply to it has begun.
  AheadAt reset_connection_ahead = AheadAt::kCommandWritten;
  // The TLS client's context and expected server name, for the four-letter
  // words over TLS and an https admin URL; no context when neither is used.
  TlsTarget tls;
};

class Quorumscope : public prom::Collector {
 public:
  // `address_path` is the YAML file whose `zookeeper_uri` names the server.
  // With a source other than the four-letter words, each scrape also serves
  // zookeeper_source{source} 1, naming the source that served it.
  explicit Quorumscope(std::string address_path = config::kZookeeperAddressPath, CollectorOptions options = {});
  // A collector of one fixed address ("host:port", the target of a probe):
  // the address file is never read.
  static std::shared_ptr<Quorumscope> ForAddress(std::string address, CollectorOptions options);

  // Hands over the eighteen descriptors in family order.
  void Describe(prom::DescSink& sink) override;
  // One collection: the address read once, then the source's collection.
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override;
  // The collection through the four-letter words: both exchanges go to
  // `address`.
  boost::asio::awaitable<void> ZookeeperCollect(prom::MetricSink& sink, std::string address);

 private:
  // How a collection through one source ended: done (what it had to hand
  // over is handed over), refused by the whitelist or unanswered (nothing
  // handed over yet: "auto" tries the next source).
  enum class Outcome { kDone, kRefused, kUnanswered };

  boost::asio::awaitable<Outcome> MntrCollect(prom::MetricSink& sink, std::string address, bool refusal_fails);
  boost::asio::awaitable<Outcome> AdminCollect(prom::MetricSink& sink, std::string address, bool failure_fails = true);
  boost::asio::awaitable<void> SrvrCollect(prom::MetricSink& sink, std::string address);
  core::Result<AdminUrl> AdminUrlFor(std::string_view address) const;
  // The TLS of the four-letter words' exchanges: none for plain TCP.
  const TlsTarget* FourLetterWordsTls() const { return options_.four_letter_words_over_tls ? &options_.tls : nullptr; }

  void Up(prom::MetricSink& sink, double value) const;
  // The seventeen families after zookeeper_up.
  void Figures(prom::MetricSink& sink, const Metrics& m) const;
  void NotServing(prom::MetricSink& sink, std::string_view reply, std::string_view source) const;
  // Parses the text of "mntr" and hands over zookeeper_up and the figures
  // (and `source`); or, when it cannot be parsed, zookeeper_up 0. Whether
  // the figures were served.
  bool Served(prom::MetricSink& sink, std::string_view text, std::string_view source) const;
  // Served in two steps: the parsed figures, or none after handing over
  // zookeeper_up 0; then the hand-over of zookeeper_up 1 and the figures.
  // With `held`, the parser's lines are held there, and written ahead of a
  // failure's.
  std::optional<Metrics> Parsed(prom::MetricSink& sink, std::string_view text,
                                logger::HeldLines* held = nullptr) const;
  void HandOver(prom::MetricSink& sink, const Metrics& figures, std::string_view text, std::string_view source) const;
  void SourceServed(prom::MetricSink& sink, std::string_view source) const;

  // The address file's `zookeeper_uri`; when the file cannot be read, the
  // last address read ("localhost:2181" at first).
  std::string CurrentAddress();
  // The rest of a reset whose "srst" went out: its answer read, a failure
  // logged. `fetched`, the "mntr" exchange read to its end, goes with it, so
  // that its connection closes once the scrape is answered. Touches nothing
  // of the collector.
  static boost::asio::awaitable<void> ResetAnswered(ZkExchange reset, ZkExchange fetched);

  prom::Desc up_, avg_latency_, max_latency_, min_latency_, packets_received_, packets_sent_,
      num_alive_connections_, outstanding_requests_, server_state_, znode_count_, watch_count_, ephemerals_count_,
      approximate_data_size_, open_file_descriptor_count_, max_file_descriptor_count_, followers_, synced_followers_,
      pending_syncs_, source_;
  const CollectorOptions options_;

  const std::string address_path_;
  config::ZookeeperAddressCache address_file_;
  std::mutex mu_;
  std::string last_address_ = "localhost:2181";  // guarded by mu_
  std::optional<std::string> fixed_address_;     // set once, before any collection
  // Whether the last collection through "mntr" was served, which lets the
  // next begin its reset's connection ahead.
  std::atomic<bool> last_served_{false};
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
