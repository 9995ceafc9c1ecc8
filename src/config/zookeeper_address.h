// The ZooKeeper address's readers. The address (`zookeeper_uri`) is read
// afresh from the fixed configuration path on every scrape; the cache below
// spares the read and the decoding while the file is provably the one read
// before.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace config {

// Where the address is read from, whatever the `config` option says.
inline constexpr const char* kZookeeperAddressPath = "/etc/orvan-exporter/quorumscope.yaml";

// Reads the whole file and gives its `zookeeper_uri` (empty when absent);
// the read or decode error otherwise. Other keys are ignored. Never waits
// for a FIFO's writer: without one it reads as empty.
core::Result<std::string> LoadZookeeperAddress(const std::string& path);

// Gives what LoadZookeeperAddress would give, reading the file only when it
// may have changed: the last record decoded from the same path is reused
// while the file's device, inode, size and change and modification times are
// those seen before that read, and both times lie at least `settle` before
// it (a file rewritten within one tick of the file system's clock keeps its
// times, so a young file is always read). Failures are never reused.
// Thread-safe.
class ZookeeperAddressCache {
 public:
  explicit ZookeeperAddressCache(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}

  core::Result<std::string> Load(const std::string& path);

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
  std::optional<Stamp> stamp_;  // guarded by mu_; set while `address_` may be reused
  std::string address_;         // guarded by mu_
  int reads_ = 0;               // guarded by mu_
};

}  // namespace config
