// Fuzz target: any bytes as a ZooKeeper reply. The parser must return a
// record or its one error, never crash, and never fill a field with a value
// that is not finite; and a reply that CannotFailToParse is sure of must
// parse.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/logger/logger.h"
#include "src/metrics/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logger::Logger::Instance().SetLevel(logger::LogLevel::Error);  // warn lines would only slow the run
    return true;
  }();
  (void)quiet;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto m = metrics::ParseMetrics(reply);
  if (!m.ok() && metrics::CannotFailToParse(reply)) std::abort();
  if (m.ok()) {
    for (double v : {m->avg_latency, m->max_latency, m->server_state, m->pending_syncs, m->znode_count}) {
      if (!std::isfinite(v)) std::abort();
    }
  } else if (m.error().message().find("json: unsupported value: ") != 0) {
    std::abort();
  }
  return 0;
}
