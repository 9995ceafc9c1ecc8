// Fuzz target: any bytes as a ZooKeeper reply read for every key. Reading
// must never crash, and every sample handed over must be one the exposition
// can write: made without error, of a valid name, and no name twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/prom/names.h"
#include "src/logger/logger.h"
#include "src/metrics/every_key.h"

namespace {

class CheckingSink : public prom::MetricSink {
 public:
  void Add(prom::Sample s) override {
    if (s.error || s.desc.error() || !prom::IsValidMetricName(s.desc.fq_name())) std::abort();
    if (!names_.insert(s.desc.fq_name()).second) std::abort();
  }

 private:
  std::set<std::string> names_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logger::Logger::Instance().SetLevel(logger::LogLevel::Error);
    return true;
  }();
  (void)quiet;
  CheckingSink sink;
  metrics::EveryKey(std::string_view(reinterpret_cast<const char*>(data), size), sink);
  return 0;
}
