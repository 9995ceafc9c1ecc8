// Cost of parsing one real "mntr" reply: the leader's answer of ZooKeeper 3.8
// (529 lines), turned into the seventeen figures by metrics::ParseMetrics
// (and looked at first by metrics::CannotFailToParse),
// and turned into the samples of every other key by metrics::EveryKey (what
// `all_keys: true` adds to a scrape, before the gather and the exposition).
//
// Two lines of that reply are not a key and a value, and the parser logs a
// warn line for each. The benchmark sets the logger's level to error first,
// so that what is measured is the parsing and not the writing of log lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/logger/logger.h"
#include "platform/prom/collector.h"
#include "platform/prom/sample.h"
#include "src/metrics/every_key.h"
#include "src/metrics/reply_parser.h"

namespace {

std::string ReadReply() {
  std::ifstream in(QS_LEADER_REPLY, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    std::fprintf(stderr, "parse_benchmark: cannot read %s\n", QS_LEADER_REPLY);
    std::exit(2);
  }
  return text.str();
}

void BM_ParseLeaderReply(benchmark::State& state) {
  logger::Logger::Instance().SetLevel(logger::LogLevel::Error);
  const std::string reply = ReadReply();
  for (auto _ : state) {
    auto parsed = metrics::ParseMetrics(reply);
    if (!parsed) {
      state.SkipWithError("ParseMetrics failed on the leader reply");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ParseLeaderReply);

// The quick look that lets a scrape skip holding the parse's warn lines.
void BM_CannotFailToParseLeaderReply(benchmark::State& state) {
  const std::string reply = ReadReply();
  for (auto _ : state) {
    const bool sure = metrics::CannotFailToParse(reply);
    if (!sure) {
      state.SkipWithError("CannotFailToParse is unsure of the leader reply");
      break;
    }
    benchmark::DoNotOptimize(sure);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_CannotFailToParseLeaderReply);

// Counts the samples handed over, and drops them.
class CountingSink : public prom::MetricSink {
 public:
  void Add(prom::Sample sample) override {
    benchmark::DoNotOptimize(sample);
    samples++;
  }
  int64_t samples = 0;
};

void BM_EveryKeyLeaderReply(benchmark::State& state) {
  logger::Logger::Instance().SetLevel(logger::LogLevel::Error);
  const std::string reply = ReadReply();
  int64_t samples = 0;
  for (auto _ : state) {
    CountingSink sink;
    metrics::EveryKey(reply, sink);
    samples = sink.samples;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_EveryKeyLeaderReply);

}  // namespace

BENCHMARK_MAIN();
