#include "src/config/settings_schema.h"

namespace config {

const yaml::Schema<Settings>& SettingsSchema() {
  static const yaml::Schema<Settings> schema = [] {
    yaml::Schema<Settings> s("config.Settings");
    s.Text("scrape_uri", &Settings::ScrapeUri).Bool("insecure", &Settings::Insecure);
    return s;
  }();
  return schema;
}

}  // namespace config
