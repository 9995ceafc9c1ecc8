// Cost of parsing one real "mntr" reply: the leader's answer of ZooKeeper 3.8
// (529 lines), turned into the seventeen figures by metrics::ParseMetrics.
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

}  // namespace

BENCHMARK_MAIN();
