// How the common settings (and the nested log settings) are read from the
// YAML configuration: keys, value kinds and the type names errors show.
#pragma once

#include "platform/yaml/schema.h"
#include "src/exporter/config.h"

namespace exporter {

// The name errors give the duration type of `max_age`.
inline constexpr const char* kDurationTypeName = "core.Duration";

const yaml::Schema<Config>& ConfigSchema();

}  // namespace exporter
