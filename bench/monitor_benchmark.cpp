// Cost of reading one real answer of ZooKeeper 3.8's AdminServer ("monitor",
// 487 figures, 18 kB of JSON) into the text "mntr" gives, by the service's
// reader (metrics::MonitorJsonToMntr) and, for the choice of library, the same
// conversion written over the other JSON library Debian offers.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/metrics/monitor_reply.h"

namespace {

// Reads the file named by the QS_MONITOR_ANSWER macro in full. A missing or empty file ends the
// program with status 2, so no benchmark runs on an empty input.
std::string ReadAnswer() {
  std::ifstream in(QS_MONITOR_ANSWER, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    std::fprintf(stderr, "monitor_benchmark: cannot read %s\n", QS_MONITOR_ANSWER);
    std::exit(2);
  }
  return text.str();
}

// Tells whether the text is non-empty and has no space, control character or DEL, any of which
// could break the tab-separated line format. The cast matters where char is signed: UTF-8 bytes
// from 0x80 up would be negative and count as below a space.
bool OneField(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return !text.empty();
}

// The conversion over nlohmann::json's DOM.
std::string WithNlohmann(std::string_view json) {
  // The last argument turns exceptions off: malformed JSON gives a discarded value, which is not
  // an object, so the result is empty.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  std::string out;
  if (!doc.is_object()) return out;
  for (const auto& [key, value] : doc.items()) {
    if (key == "command" || key == "error" || !OneField(key)) continue;
    std::string text;
    if (value.is_number()) {
      text = value.dump();
    } else if (value.is_string()) {
      text = value.get<std::string>();
    } else {
      // Null, booleans, arrays and nested objects give no line.
      continue;
    }
    out += "zk_" + key + "\t" + text + "\n";
  }
  return out;
}

// The same over simdjson's on-demand parser.
std::string WithSimdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& json) {
  std::string out;
  simdjson::ondemand::document doc;
  // get() returns an error code, where zero is success, so a true condition means failure here and
  // below.
  if (parser.iterate(json).get(doc)) return out;
  simdjson::ondemand::object object;
  if (doc.get_object().get(object)) return out;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) || key == "command" || key == "error" || !OneField(key)) continue;
    simdjson::ondemand::value value;
    simdjson::ondemand::json_type type;
    // A value that cannot be read discards the lines gathered so far, while an unreadable key
    // above skips just its field.
    if (field.value().get(value) || value.type().get(type)) return {};
    std::string_view text;
    if (type == simdjson::ondemand::json_type::number) {
      // The raw token keeps the number's digits as written but can include the whitespace after
      // it, so "12\n" is trimmed to "12".
      text = value.raw_json_token();
      while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.remove_suffix(1);
      }
    } else if (type == simdjson::ondemand::json_type::string) {
      if (value.get_string().get(text)) return {};
    } else {
      continue;
    }
    out += "zk_";
    out += key;
    out += '\t';
    out += text;
    out += '\n';
  }
  return out;
}

void BM_MonitorJsonToMntr(benchmark::State& state) {
  // Read before the loop, so that file access is not timed.
  const std::string answer = ReadAnswer();
  for (auto _ : state) {
    auto text = metrics::MonitorJsonToMntr(answer);
    if (!text) {
      state.SkipWithError("MonitorJsonToMntr failed on the real answer");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_MonitorJsonToMntr);

void BM_MonitorNlohmann(benchmark::State& state) {
  const std::string answer = ReadAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(WithNlohmann(answer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_MonitorNlohmann);

void BM_MonitorSimdjson(benchmark::State& state) {
  const std::string answer = ReadAnswer();
  // Shared by all iterations, so its internal buffers are reused instead of being allocated for
  // each parse.
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    const simdjson::padded_string padded(answer);  // the copy the service would make of each answer
    benchmark::DoNotOptimize(WithSimdjson(parser, padded));
  }
  // Counts the JSON bytes read, not the text produced, so the throughputs of the three benchmarks
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_MonitorSimdjson);

}  // namespace

BENCHMARK_MAIN();
