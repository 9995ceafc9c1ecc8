#include "src/metrics/zookeeper_config.h"

#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"

namespace metrics {

core::Result<ZookeeperConfig> LoadZookeeperConfig(const std::string& path) {
  static const yaml::Schema<ZookeeperConfig> schema = [] {
    yaml::Schema<ZookeeperConfig> s("metrics.ZookeeperConfig");
    s.Text("zookeeper_uri", &ZookeeperConfig::Uri);
    return s;
  }();
  auto data = core::ReadFile(path);
  if (!data) return data.error();
  ZookeeperConfig config;
  if (core::Error err = yaml::Decode(*data, schema, config)) return err;
  return config;
}

}  // namespace metrics
