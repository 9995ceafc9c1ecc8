// The ZooKeeper address record and its reader. The address is read afresh
// from the fixed configuration path on every scrape.
#pragma once

#include <string>

#include "platform/core/error.h"

namespace metrics {

inline constexpr const char* kZookeeperConfigPath = "/etc/orvan-exporter/quorumscope.yaml";

struct ZookeeperConfig {
  std::string Uri;  // `zookeeper_uri`, a host:port address; empty when absent
};

// Reads the whole file and decodes it into a fresh record; the read or decode
// error otherwise. Keys other than `zookeeper_uri` are ignored.
core::Result<ZookeeperConfig> LoadZookeeperConfig(const std::string& path);

}  // namespace metrics
