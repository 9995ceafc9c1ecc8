// Fuzz target: any bytes as the AdminServer's monitor answer. The conversion
// must never crash, and what it gives must be lines of a key and a value,
// each key with the "zk_" prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/metrics/monitor_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = metrics::MonitorJsonToMntr(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) std::abort();  // every line ends in a line feed
    const std::string_view line = rest.substr(0, nl);
    const size_t tab = line.find('\t');
    if (!line.starts_with("zk_") || tab == std::string_view::npos || tab == 3 || tab + 1 == line.size()) std::abort();
    if (line.substr(0, tab).find_first_of(" \t\r\v\f") != std::string_view::npos) std::abort();
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
