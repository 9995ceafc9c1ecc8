/*
 * Binds the YAML keys of the common settings to Config fields, in one schema built on the first
 * call and shared by later ones.
 */
#include "src/exporter/config_schema.h"

namespace exporter {

const yaml::Schema<Config>& ConfigSchema() {
  static const yaml::Schema<Config> schema = [] {
    // The log schema is filled before Record nests it under its key.
    yaml::Schema<logger::Config> log("logger.Config");
    log.Text("level", &logger::Config::Level)
        .Text("log_path", &logger::Config::LogPath)
        .Text("max_size", &logger::Config::MaxSize)
        .Duration("max_age", &logger::Config::MaxAge, kDurationTypeName);
    yaml::Schema<Config> common("exporter.Config");
    common.Record("log", &Config::Logging, log)
        .Text("address", &Config::Address)
        .Int("port", &Config::Port)
        .Text("metricsPath", &Config::MetricsPath);
    return common;
  }();
  return schema;
}

}  // namespace exporter
