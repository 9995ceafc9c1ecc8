// How the scrape settings are read from the YAML configuration.
#pragma once

#include "platform/yaml/schema.h"
#include "src/config/settings.h"

namespace config {

const yaml::Schema<Settings>& SettingsSchema();

}  // namespace config
