#include "src/metrics/zookeeper_config.h"

#include <ctime>

#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"

namespace metrics {

core::Result<ZookeeperConfig> LoadZookeeperConfig(const std::string& path) {
  static const yaml::Schema<ZookeeperConfig> schema = [] {
    yaml::Schema<ZookeeperConfig> s("metrics.ZookeeperConfig");
    s.Text("zookeeper_uri", &ZookeeperConfig::Uri);
    return s;
  }();
  // Read on every scrape, on the event loop's threads: an odd file such as
  // a FIFO must not hold them.
  auto data = core::ReadFile(path, core::Waiting::kNoWait);
  if (!data) return data.error();
  ZookeeperConfig config;
  if (core::Error err = yaml::Decode(*data, schema, config)) return err;
  return config;
}

namespace {

std::chrono::nanoseconds SinceEpoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool ZookeeperConfigCache::Stamp::operator==(const Stamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && SinceEpoch(mtime) == SinceEpoch(o.mtime) &&
         SinceEpoch(ctime) == SinceEpoch(o.ctime);
}

core::Result<ZookeeperConfig> ZookeeperConfigCache::Load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LoadZookeeperConfig(path);  // the read names the failure
  const Stamp seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};

  {
    std::lock_guard lock(mu_);
    if (stamp_ && path_ == path && *stamp_ == seen) return config_;
    reads_++;
  }
  // The stamp is taken before the read: a change during or after it gives
  // another stamp, or times too young to trust, on the next look.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto loaded = LoadZookeeperConfig(path);
  const auto settled = SinceEpoch(now) - settle_;
  std::lock_guard lock(mu_);
  if (loaded && SinceEpoch(seen.mtime) <= settled && SinceEpoch(seen.ctime) <= settled) {
    path_ = path;
    stamp_ = seen;
    config_ = *loaded;
  } else {
    stamp_.reset();
  }
  return loaded;
}

int ZookeeperConfigCache::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace metrics
