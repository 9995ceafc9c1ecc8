// The ZooKeeper address record and its readers. The address is read afresh
// from the fixed configuration path on every scrape; the cache below spares
// the read and the decoding while the file is provably the one read before.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace metrics {

inline constexpr const char* kZookeeperConfigPath = "/etc/orvan-exporter/quorumscope.yaml";

struct ZookeeperConfig {
  std::string Uri;  // `zookeeper_uri`, a host:port address; empty when absent
};

// Reads the whole file and decodes it into a fresh record; the read or decode
// error otherwise. Keys other than `zookeeper_uri` are ignored. Never waits
// for a FIFO's writer: without one it reads as empty.
core::Result<ZookeeperConfig> LoadZookeeperConfig(const std::string& path);

// Gives what LoadZookeeperConfig would give, reading the file only when it
// may have changed: the last record decoded from the same path is reused
// while the file's device, inode, size and change and modification times are
// those seen before that read, and both times lie at least `settle` before
// it (a file rewritten within one tick of the file system's clock keeps its
// times, so a young file is always read). Failures are never reused.
// Thread-safe.
class ZookeeperConfigCache {
 public:
  explicit ZookeeperConfigCache(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}

  core::Result<ZookeeperConfig> Load(const std::string& path);

  // How many times the file was read and decoded.
  int reads() const;

 private:
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    bool operator==(const Stamp& o) const;
  };

  const std::chrono::nanoseconds settle_;
  mutable std::mutex mu_;
  std::string path_;            // guarded by mu_
  std::optional<Stamp> stamp_;  // guarded by mu_; set while `config_` may be reused
  ZookeeperConfig config_;      // guarded by mu_
  int reads_ = 0;               // guarded by mu_
};

}  // namespace metrics
