// Fuzz target: any bytes as a ZooKeeper reply. The parser must return a
// record or its one error, never crash, and never fill a field with a value
// that is not finite; a reply that CannotFailToParse is sure of must parse;
// and both must answer as the plain line-by-line parse and byte-wise look.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/logger/logger.h"
#include "src/metrics/reply_parser.h"
#include "src/metrics/reply_parser_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logger::Logger::Instance().SetLevel(logger::LogLevel::Error);  // warn lines would only slow the run
    return true;
  }();
  (void)quiet;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto m = metrics::ParseMetrics(reply);
  const bool sure = metrics::CannotFailToParse(reply);
  if (!m.ok() && sure) std::abort();
  if (sure != metrics::CannotFailToParseByteByByte(reply)) std::abort();
  auto plain = metrics::ParseMetricsLineByLine(reply);
  if (m.ok() != plain.ok()) std::abort();
  if (m.ok()) {
    for (auto figure : metrics::kFigures) {
      if (!std::isfinite((*m).*figure)) std::abort();
      if (std::bit_cast<uint64_t>((*m).*figure) != std::bit_cast<uint64_t>((*plain).*figure)) std::abort();
    }
  } else if (m.error().message().find("json: unsupported value: ") != 0 ||
             m.error().message() != plain.error().message()) {
    std::abort();
  }
  return 0;
}
