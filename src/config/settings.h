// The service's settings: one record for every key of the YAML configuration
// file, each field with its built-in default beside it. The entry code makes
// one at start, the configuration file's readers fill it over the defaults,
// and the pieces of the service take the fields they use. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/duration.h"

namespace config {

// Under the key `log`.
struct LogSettings {
  std::string level = "debug";                                   // `level`: "debug", "info" or "warn" in any case
  std::string log_path = "/var/log/exporter.log";                // `log_path`: the active log file
  std::string max_size = "10MB";                                 // `max_size`: rotation size
  core::Duration max_age{168 * core::Duration::kHour};           // `max_age`: rotation age

  friend bool operator==(const LogSettings&, const LogSettings&) = default;
};

// Under the key `tls`: TLS for the exchanges with ZooKeeper.
struct TlsSettings {
  bool enabled = false;     // `enabled`: the four-letter words go over TLS (to a secureClientPort)
  std::string ca_file;      // `ca_file`: PEM certificates that vouch for servers; empty: the system's
  std::string cert_file;    // `cert_file`: the client's certificate (PEM), for servers that ask for one
  std::string key_file;     // `key_file`: its key (PEM)
  std::string server_name;  // `server_name`: the name servers' certificates must carry; empty: the host

  friend bool operator==(const TlsSettings&, const TlsSettings&) = default;
};

struct Settings {
  LogSettings log;                        // `log`
  std::string address = "0.0.0.0";        // `address`: the listener's host
  int64_t port = 8080;                    // `port`: the listener's port
  std::string metrics_path = "/metrics";  // `metricsPath`: the route of the metrics endpoint
  std::string scrape_uri;                 // `scrape_uri`: read and kept, unused
  bool insecure = false;                  // `insecure`: read and kept, unused
  // `zookeeper_uri`: the ZooKeeper server, host:port. Read only from the
  // fixed path, on every scrape; a file without it names no server.
  std::string zookeeper_uri;
  // `source`: where each scrape reads ZooKeeper's figures, "four-letter
  // words", "admin" (the AdminServer) or "auto".
  std::string source = "four-letter words";
  // `admin_url`: the AdminServer's commands, "http://HOST:PORT/PATH"; empty
  // for port 8080 of the ZooKeeper host, path "/commands".
  std::string admin_url;
  TlsSettings tls;  // `tls`
  // `all_keys`: whether each scrape also serves every other figure of
  // ZooKeeper's reply, typed by a fixed rule.
  bool all_keys = false;
  // `reset_statistics`: whether each scrape resets ZooKeeper's statistics
  // after reading them.
  bool reset_statistics = true;
  // `probe_targets`: the ZooKeeper servers "/probe" may collect from, each
  // "host:port" or a pattern with "*" (see src/server/probe_target.h). Not
  // given: there is no "/probe" (the landing page's 404, as for any path no
  // route takes); given but empty: "/probe" answers that probing is off.
  std::optional<std::vector<std::string>> probe_targets;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace config
