#include "src/metrics/quorumscope.h"

#include <fmt/format.h>

#include <tuple>

#include "platform/core/text.h"
#include "platform/prom/names.h"
#include "platform/prom/sample.h"
#include "src/logger/held_lines.h"
#include "src/logger/log.h"
#include "src/metrics/monitor_module.h"
#include "src/metrics/srvr_reply.h"
#include "src/metrics/every_key.h"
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

Quorumscope::Quorumscope(std::string address_path, CollectorOptions options)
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
      source_(Family("source", "Which source served the scrape's figures: mntr, admin or srvr", {"source"})),
      options_(std::move(options)),
      address_path_(std::move(address_path)) {}

void Quorumscope::Describe(prom::DescSink& sink) {
  if (options_.all_keys) return;  // unchecked: the families beyond the eighteen depend on the server
  for (const prom::Desc* d :
       {&up_, &avg_latency_, &max_latency_, &min_latency_, &packets_received_, &packets_sent_,
        &num_alive_connections_, &outstanding_requests_, &server_state_, &znode_count_, &watch_count_, &ephemerals_count_,
        &approximate_data_size_, &open_file_descriptor_count_, &max_file_descriptor_count_, &followers_,
        &synced_followers_, &pending_syncs_}) {
    sink.Add(*d);
  }
  if (options_.source != Source::kFourLetterWords) sink.Add(source_);
}

std::shared_ptr<Quorumscope> Quorumscope::ForAddress(std::string address, CollectorOptions options) {
  auto collector = std::make_shared<Quorumscope>(std::string(), std::move(options));
  collector->fixed_address_ = std::move(address);
  return collector;
}

std::string Quorumscope::CurrentAddress() {
  if (fixed_address_) return *fixed_address_;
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
  // Read once: every exchange goes to this address, whatever the file says
  // meanwhile, so a scrape never resets a server it did not read.
  std::string address = CurrentAddress();
  switch (options_.source) {
    case Source::kFourLetterWords:
      co_await ZookeeperCollect(sink, std::move(address));
      break;
    case Source::kAdmin:
      co_await AdminCollect(sink, std::move(address));
      break;
    case Source::kAuto:
      // "mntr" first; refused, the AdminServer if it answers, else "srvr",
      // which every server of 3.5 and later answers as it ships.
      if (co_await MntrCollect(sink, address, /*refusal_fails=*/false) == Outcome::kRefused) {
        logger::LogParts(LogLevel::Info, "mntr is not allowed, asking the AdminServer");
        if (co_await AdminCollect(sink, address, /*failure_fails=*/false) == Outcome::kUnanswered) {
          logger::LogParts(LogLevel::Info, "The AdminServer did not answer, falling back to srvr");
          co_await SrvrCollect(sink, std::move(address));
        }
      }
      break;
  }
}

boost::asio::awaitable<void> Quorumscope::ZookeeperCollect(prom::MetricSink& sink, std::string address) {
  co_await MntrCollect(sink, std::move(address), /*refusal_fails=*/true);
}

void Quorumscope::Up(prom::MetricSink& sink, double value) const {
  sink.Add(prom::MustNewConstMetric(up_, MetricType::kGauge, value));
}

void Quorumscope::SourceServed(prom::MetricSink& sink, std::string_view source) const {
  if (options_.source == Source::kFourLetterWords) return;  // the one source: nothing to tell
  sink.Add(prom::MustNewConstMetric(source_, MetricType::kGauge, 1, {std::string(source)}));
}

void Quorumscope::NotServing(prom::MetricSink& sink, std::string_view reply, std::string_view source) const {
  // ZooKeeper answered but reported no figure: none is made up. The state
  // says why; there is nothing to reset.
  logger::LogWithFields(LogLevel::Warn, {{"data", std::string(core::TrimSpace(reply))}},
                        "Zookeeper is not serving requests, no figures to report");
  Up(sink, 1);
  sink.Add(prom::MustNewConstMetric(server_state_, MetricType::kUntyped, 0, {std::string(StateLabel(0))}));
  SourceServed(sink, source);
}

void Quorumscope::Figures(prom::MetricSink& sink, const Metrics& m) const {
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
}

boost::asio::awaitable<Quorumscope::Outcome> Quorumscope::MntrCollect(prom::MetricSink& sink, std::string address,
                                                                      bool refusal_fails) {
  // The reset's connection is begun while "mntr" is answered, if the last
  // collection was served: a server that fails every scrape (one without a
  // quorum, say) then sees no connection that sends nothing.
  // Under "auto" the word may be refused, so each exchange waits its turn.
  ConnectionAhead ahead(options_.reset_connection_ahead);
  const bool begin_ahead = refusal_fails && options_.reset_statistics && last_served_.load();
  // With every key the figures (and the lines they log) go ahead of the
  // reset; else the lines of the reply's reading and parsing wait until
  // "srst" is out, and are written ahead of the reset's own (or ahead of a
  // failure's, which releases them).
  const bool reset_first = options_.reset_statistics && !options_.all_keys;
  logger::HeldLines held;
  logger::HeldLines* const hold = reset_first ? &held : nullptr;
  // The exchange is kept past its reply when a reset follows: its
  // connection then closes with the reset's, once the scrape is answered,
  // since a close costs some tens of microseconds.
  ZkExchange fetch(address, FourLetterWordsTls());
  std::string reply;
  bool ok = false;
  if (co_await fetch.Send("mntr", begin_ahead ? &ahead : nullptr, {},
                          [] { logger::LogParts(LogLevel::Info, texts::kFetching); })) {
    std::tie(reply, ok) = co_await fetch.Receive(hold);
  }
  std::optional<Metrics> parsed;
  // A reply that cannot fail to parse is parsed once "srst" is out, while
  // ZooKeeper works out its answer: the reset still follows only a reply
  // that parses, and the parse's lines still come ahead of the reset's.
  bool parse_after_reset = false;
  if (!ok) {
    logger::LogParts(LogLevel::Error, texts::kFetchFailed);
    Up(sink, 0);
  } else if (std::string_view refusal = WhitelistRefusal(reply, "mntr"); !refusal.empty()) {
    held.Release();
    if (!refusal_fails) co_return Outcome::kRefused;
    logger::LogWithFields(LogLevel::Error, {{"error", std::string(refusal)}}, texts::kFetchFailed);
    Up(sink, 0);
  } else if (IsNotServing(reply)) {
    held.Release();
    NotServing(sink, reply, "mntr");
  } else if (reset_first && CannotFailToParse(reply)) {
    parse_after_reset = true;
  } else {
    parsed = Parsed(sink, reply, hold);
  }
  last_served_.store(parsed.has_value() || parse_after_reset);
  // With no reset to overlap, or with every key (which needs the reply),
  // the figures are handed over now.
  if (parsed && !reset_first) HandOver(sink, *parsed, reply, "mntr");
  // The reply is read: its memory goes before the reset's wait, which many
  // scrapes at once may be in.
  if (!parse_after_reset) std::string().swap(reply);
  if ((!parsed && !parse_after_reset) || !options_.reset_statistics) co_return Outcome::kDone;

  // "srst" goes out first; the figures are handed over, and the samples
  // encoded, while ZooKeeper works out its answer, which the scrape still
  // waits for (the gatherer waits for what is deferred).
  ZkExchange reset(std::move(address), FourLetterWordsTls());
  std::string& unparsed = reply;  // (a lambda may not capture a structured binding in clang 14)
  const bool sent = co_await reset.Send("srst", nullptr, std::move(ahead), [&] {
    held.Release();
    if (parse_after_reset) {
      parsed = Parsed(sink, unparsed);
      std::string().swap(unparsed);
    }
    logger::LogParts(LogLevel::Info, texts::kResetting);
  });
  if (reset_first && parsed) HandOver(sink, *parsed, {}, "mntr");
  if (!sent) {
    logger::LogParts(LogLevel::Warn, texts::kResetFailed);
    co_return Outcome::kDone;
  }
  co_await sink.Defer(ResetAnswered(std::move(reset), std::move(fetch)));
  co_return Outcome::kDone;
}

boost::asio::awaitable<void> Quorumscope::ResetAnswered(ZkExchange reset, ZkExchange /*fetched: closes with it*/) {
  // Its lines are written at once, not held: a line held past the answer
  // could come after the last line of a service that stops right then.
  auto [reply, ok] = co_await reset.Receive();
  if (!ok || !WhitelistRefusal(reply, "srst").empty()) logger::LogParts(LogLevel::Warn, texts::kResetFailed);
}

std::optional<Metrics> Quorumscope::Parsed(prom::MetricSink& sink, std::string_view text,
                                           logger::HeldLines* held) const {
  auto parsed = ParseMetrics(core::TrimSpace(text), held);
  if (!parsed) {
    if (held) held->Release();
    logger::LogParts(LogLevel::Error, texts::kScrapeFailed);
    Up(sink, 0);
    return std::nullopt;
  }
  return *parsed;
}

void Quorumscope::HandOver(prom::MetricSink& sink, const Metrics& figures, std::string_view text,
                           std::string_view source) const {
  Up(sink, 1);
  Figures(sink, figures);
  SourceServed(sink, source);
  if (options_.all_keys) EveryKey(text, sink);
}

bool Quorumscope::Served(prom::MetricSink& sink, std::string_view text, std::string_view source) const {
  auto parsed = Parsed(sink, text);
  if (parsed) HandOver(sink, *parsed, text, source);
  return parsed.has_value();
}

core::Result<AdminUrl> Quorumscope::AdminUrlFor(std::string_view address) const {
  if (options_.admin_url) return *options_.admin_url;
  return DefaultAdminUrl(address);
}

// The AdminServer's failures are logged with their reason as a text field,
// which the log file keeps.
boost::asio::awaitable<Quorumscope::Outcome> Quorumscope::AdminCollect(prom::MetricSink& sink, std::string address,
                                                                       bool failure_fails) {
  logger::LogParts(LogLevel::Info, "Fetching metrics from the Zookeeper AdminServer");
  auto url = AdminUrlFor(address);
  core::Result<std::string> body = url.error();
  if (url) body = co_await AdminGet(*url, "monitor", std::chrono::steady_clock::now() + kZkDeadline, &options_.tls);
  auto text = body ? MonitorToMntr(*body) : core::Result<std::string>(body.error());
  if (!text && body && text.error().message() == std::string("monitor reply: ") + texts::kNotServing) {
    NotServing(sink, texts::kNotServing, "admin");
    co_return Outcome::kDone;
  }
  if (!text) {
    if (!failure_fails) {
      logger::LogWithFields(LogLevel::Info, {{"error", text.error().message()}},
                            "The Zookeeper AdminServer did not answer");
      co_return Outcome::kUnanswered;
    }
    logger::LogWithFields(LogLevel::Error, {{"error", text.error().message()}}, texts::kFetchFailed);
    Up(sink, 0);
    co_return Outcome::kDone;
  }
  if (!Served(sink, *text, "admin") || !options_.reset_statistics) co_return Outcome::kDone;
  body = std::string();  // read: its memory goes before the reset's wait
  text = std::string();

  logger::LogParts(LogLevel::Info, texts::kResetting);
  auto reset = co_await AdminGet(*url, "stat_reset", std::chrono::steady_clock::now() + kZkDeadline, &options_.tls);
  core::Result<std::string> checked = reset ? MonitorToMntr(*reset) : core::Result<std::string>(reset.error());
  if (!checked) logger::LogWithFields(LogLevel::Warn, {{"error", checked.error().message()}}, texts::kResetFailed);
  co_return Outcome::kDone;
}

boost::asio::awaitable<void> Quorumscope::SrvrCollect(prom::MetricSink& sink, std::string address) {
  auto [reply, ok] = co_await SendZkCommand(std::move(address), "srvr", FourLetterWordsTls());
  if (!ok) {
    logger::LogParts(LogLevel::Error, texts::kFetchFailed);
    Up(sink, 0);
    co_return;
  }
  if (IsNotServing(reply)) {
    NotServing(sink, reply, "srvr");
    co_return;
  }
  const SrvrFigures f = ParseSrvr(reply);
  if (f.Empty()) {
    logger::LogWithFields(LogLevel::Error, {{"error", std::string(core::TrimSpace(reply))}}, texts::kFetchFailed);
    Up(sink, 0);
    co_return;
  }
  Up(sink, 1);
  // Only the families that srvr feeds, in family order; no reset, which the
  // same whitelist refuses.
  auto add = [&](const prom::Desc& desc, MetricType type, const std::optional<double>& value) {
    if (value) sink.Add(prom::MustNewConstMetric(desc, type, *value));
  };
  add(avg_latency_, MetricType::kGauge, f.avg_latency);
  add(max_latency_, MetricType::kGauge, f.max_latency);
  add(min_latency_, MetricType::kGauge, f.min_latency);
  add(packets_received_, MetricType::kCounter, f.packets_received);
  add(packets_sent_, MetricType::kCounter, f.packets_sent);
  add(num_alive_connections_, MetricType::kGauge, f.num_alive_connections);
  add(outstanding_requests_, MetricType::kGauge, f.outstanding_requests);
  if (f.server_state) {
    sink.Add(prom::MustNewConstMetric(server_state_, MetricType::kUntyped, *f.server_state,
                                      {std::string(StateLabel(*f.server_state))}));
  }
  add(znode_count_, MetricType::kGauge, f.znode_count);
  SourceServed(sink, "srvr");
}

core::Result<Source> ParseSource(std::string_view word) {
  if (word == "four-letter words") return Source::kFourLetterWords;
  if (word == "admin") return Source::kAdmin;
  if (word == "auto") return Source::kAuto;
  return core::Error::New(
      fmt::format("invalid source {}: it must be \"four-letter words\", \"admin\" or \"auto\"", core::Quote(word)));
}

}  // namespace metrics
