/*
 * Maps the keys of the YAML configuration file to fields of Settings in one full table, then cuts
 * three narrower tables from it. Each accessor keeps its schema in a function-local static, built
 * on the first call and shared by later ones. The three partial accessors call SettingsSchema
 * themselves, so the full table exists first whatever the order of calls.
 */
#include "src/config/settings_schema.h"

namespace config {

// The type names that type errors show ("cannot unmarshal !!seq into
// exporter.Config"): error texts that log searches may match, kept as they
// have always read.
const yaml::Schema<Settings>& SettingsSchema() {
  static const yaml::Schema<Settings> schema = [] {
    // The log and tls schemas get all their keys before Record hands them to the outer schema.
    yaml::Schema<LogSettings> log("logger.Config");
    log.Text("level", &LogSettings::level)
        .Text("log_path", &LogSettings::log_path)
        .Text("max_size", &LogSettings::max_size)
        .Duration("max_age", &LogSettings::max_age, "core.Duration");
    yaml::Schema<TlsSettings> tls("config.TLSConfig");
    tls.Bool("enabled", &TlsSettings::enabled)
        .Text("ca_file", &TlsSettings::ca_file)
        .Text("cert_file", &TlsSettings::cert_file)
        .Text("key_file", &TlsSettings::key_file)
        .Text("server_name", &TlsSettings::server_name);
    yaml::Schema<Settings> s("config.Settings");
    s.Record("log", &Settings::log, log)
        .Text("address", &Settings::address)
        .Int("port", &Settings::port)
        .Text("metricsPath", &Settings::metrics_path)
        .Text("scrape_uri", &Settings::scrape_uri)
        .Bool("insecure", &Settings::insecure)
        .Text("zookeeper_uri", &Settings::zookeeper_uri)
        .Text("source", &Settings::source)
        .Text("admin_url", &Settings::admin_url)
        .Record("tls", &Settings::tls, tls)
        .Bool("reset_statistics", &Settings::reset_statistics)
        .Bool("all_keys", &Settings::all_keys)
        .TextList("probe_targets", &Settings::probe_targets);
    return s;
  }();
  return schema;
}

const yaml::Schema<Settings>& CommonSettingsSchema() {
  // Keys are picked by their YAML spelling, not by field name, hence metricsPath here. A new key
  // for this reader goes into SettingsSchema and into this list.
  static const yaml::Schema<Settings> part =
      SettingsSchema().Only("exporter.Config", {"log", "address", "port", "metricsPath", "source", "admin_url", "tls", "reset_statistics", "all_keys",
                                            "probe_targets"});
  return part;
}

const yaml::Schema<Settings>& ScrapeSettingsSchema() {
  static const yaml::Schema<Settings> part = SettingsSchema().Only("config.Settings", {"scrape_uri", "insecure"});
  return part;
}

const yaml::Schema<Settings>& ZookeeperAddressSchema() {
  // The target type is still the whole Settings record, though a single key is kept.
  static const yaml::Schema<Settings> part = SettingsSchema().Only("metrics.ZookeeperConfig", {"zookeeper_uri"});
  return part;
}

}  // namespace config
