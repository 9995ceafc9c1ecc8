// The one schema of the YAML configuration file, and the parts of it that
// each reader takes: the readers of the same file apply only their own keys,
// and each names the record it fills by its own type name in type errors.
#pragma once

#include "platform/yaml/schema.h"
#include "src/config/settings.h"

namespace config {

// Every key of the file.
const yaml::Schema<Settings>& SettingsSchema();

// What the set-up reads over the defaults: `log`, `address`, `port`,
// `metricsPath`, `source`, `admin_url`, `tls`, `reset_statistics`,
// `all_keys` and `probe_targets`.
const yaml::Schema<Settings>& CommonSettingsSchema();
// What the scrape settings are read from: `scrape_uri` and `insecure`.
const yaml::Schema<Settings>& ScrapeSettingsSchema();
// What every scrape reads from the fixed path: `zookeeper_uri`.
const yaml::Schema<Settings>& ZookeeperAddressSchema();

}  // namespace config
