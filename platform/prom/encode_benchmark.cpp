// Encoding cost of a scrape-sized result: eighteen families of one sample
// each, one of them with a label, in text, delimited protobuf, and text with
// gzip or zstd on top.
#include "platform/prom/compress.h"
#include "platform/prom/family.h"
#include "platform/prom/proto_encoder.h"
#include "platform/prom/text_encoder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace prom;

// The values mix zero, a fraction, small integers and nine-digit counters, so number formatting is
// measured over different lengths.
std::vector<MetricFamily> EighteenFamilies() {
  struct Shape {
    const char* name;
    MetricType type;
    double value;
  } shapes[] = {
      {"avg_latency", MetricType::kGauge, 0.25},
      {"max_latency", MetricType::kGauge, 117},
      {"min_latency", MetricType::kGauge, 0},
      {"packets_received", MetricType::kCounter, 123456789},
      {"packets_sent", MetricType::kCounter, 123456790},
      {"num_alive_connections", MetricType::kGauge, 12},
      {"outstanding_requests", MetricType::kGauge, 0},
      {"server_state", MetricType::kUntyped, 2},
      {"znode_count", MetricType::kGauge, 48213},
      {"watch_count", MetricType::kGauge, 1022},
      {"ephemerals_count", MetricType::kGauge, 311},
      {"approximate_data_size", MetricType::kGauge, 7340032},
      {"open_file_descriptor_count", MetricType::kGauge, 143},
      {"max_file_descriptor_count", MetricType::kCounter, 1048576},
      {"followers", MetricType::kGauge, 2},
      {"synced_followers", MetricType::kGauge, 2},
      {"pending_syncs", MetricType::kGauge, 0},
      {"up", MetricType::kGauge, 1},
  };
  std::vector<MetricFamily> out;
  for (const auto& s : shapes) {
    MetricFamily f{std::string("zookeeper_") + s.name, "Help text of a typical length for this family", s.type, {}};
    Metric m;
    m.value = s.value;
    // Compared as a std::string, since == on two char pointers would compare addresses.
    if (std::string(s.name) == "server_state") m.labels = {{"state", "leader"}};
    f.metrics.push_back(std::move(m));
    out.push_back(std::move(f));
  }
  return out;
}

void BM_Text(benchmark::State& state) {
  // Built before the loop, so that only the encoding is timed.
  const auto families = EighteenFamilies();
  // DoNotOptimize keeps the compiler from dropping an encoding whose result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(EncodeText(families, EscapingScheme::kUnderscores));
}
BENCHMARK(BM_Text);

// Calls EncodeProto directly, so the module check that EncodeFamilies makes first is not part of
// this figure.
void BM_ProtoDelimited(benchmark::State& state) {
  const auto families = EighteenFamilies();
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeProto(families, ProtoEncoding::kDelimited, EscapingScheme::kUnderscores));
  }
}
BENCHMARK(BM_ProtoDelimited);

// Times encoding and compression together; the cost of compression alone is roughly the difference
// from BM_Text. The compressor is set up per thread by the first body, so that cost falls into a
// thread's first iteration.
void BM_TextCompressed(benchmark::State& state, Encoding encoding) {
  const auto families = EighteenFamilies();
  size_t plain = 0, compressed = 0;
  for (auto _ : state) {
    const std::string text = EncodeText(families, EscapingScheme::kUnderscores);
    auto body = Compress(text, encoding);
    plain = text.size();
    // A failed compression shows up as 0 bytes, a size no gzip or zstd body has.
    compressed = body ? body->size() : 0;
    benchmark::DoNotOptimize(body);
  }
  // The input is the same in each iteration, so the sizes left by the last one stand for them all.
  // Setting the counters after the loop keeps them out of the timing.
  state.counters["plain_bytes"] = static_cast<double>(plain);
  state.counters["body_bytes"] = static_cast<double>(compressed);
}
// The second argument becomes part of the benchmark's name, as in BM_TextCompressed/gzip.
BENCHMARK_CAPTURE(BM_TextCompressed, gzip, Encoding::kGzip);
BENCHMARK_CAPTURE(BM_TextCompressed, zstd, Encoding::kZstd);

}  // namespace

BENCHMARK_MAIN();
