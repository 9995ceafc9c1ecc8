#include "src/config/zookeeper_address.h"

#include <ctime>

#include "platform/core/fd_io.h"
#include "platform/yaml/decode.h"
#include "src/config/settings.h"
#include "src/config/settings_schema.h"

namespace config {

core::Result<std::string> LoadZookeeperAddress(const std::string& path) {
  // Read on every scrape, on the event loop's threads: an odd file such as
  // a FIFO must not hold them.
  auto data = core::ReadFile(path, core::Waiting::kNoWait);
  if (!data) return data.error();
  Settings settings;
  if (core::Error err = yaml::Decode(*data, ZookeeperAddressSchema(), settings)) return err;
  return std::move(settings.zookeeper_uri);
}

namespace {

std::chrono::nanoseconds SinceEpoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool ZookeeperAddressCache::Stamp::operator==(const Stamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && SinceEpoch(mtime) == SinceEpoch(o.mtime) &&
         SinceEpoch(ctime) == SinceEpoch(o.ctime);
}

core::Result<std::string> ZookeeperAddressCache::Load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LoadZookeeperAddress(path);  // the read names the failure
  const Stamp seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};

  {
    std::lock_guard lock(mu_);
    if (stamp_ && path_ == path && *stamp_ == seen) return address_;
    reads_++;
  }
  // The stamp is taken before the read: a change during or after it gives
  // another stamp, or times too young to trust, on the next look.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto loaded = LoadZookeeperAddress(path);
  const auto settled = SinceEpoch(now) - settle_;
  std::lock_guard lock(mu_);
  if (loaded && SinceEpoch(seen.mtime) <= settled && SinceEpoch(seen.ctime) <= settled) {
    path_ = path;
    stamp_ = seen;
    address_ = *loaded;
  } else {
    stamp_.reset();
  }
  return loaded;
}

int ZookeeperAddressCache::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace config
