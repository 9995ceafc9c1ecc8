/*
 * Maps a metric type to its word; kUntyped and a value outside the enum both end at "untyped".
 */
#include "platform/prom/family.h"

namespace prom {

std::string_view TypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter: return "counter";
    case MetricType::kGauge: return "gauge";
    case MetricType::kSummary: return "summary";
    case MetricType::kHistogram: return "histogram";
    case MetricType::kUntyped: break;
  }
  return "untyped";
}

}  // namespace prom
