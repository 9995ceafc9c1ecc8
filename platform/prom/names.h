// Name rules of the data model: what a metric name and a label name may look
// like, and how a fully-qualified metric name is put together. Pure functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace prom {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]* and not starting with "__" (reserved for internal use).
bool IsValidLabelName(std::string_view name);

// The non-empty parts among namespace, subsystem and name, joined by "_".
// An empty name gives an empty result, whatever the other two hold.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

}  // namespace prom
