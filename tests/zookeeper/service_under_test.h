// The built service as the ZooKeeper tests drive it: started in the current
// sandbox (port 8080, its own /etc/orvan-exporter and /var/log), scraped over
// HTTP, pointed at a ZooKeeper through the address file it re-reads on every
// scrape, and read back through its log file. Not thread-safe.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace zktest {

// One scrape of the text exposition: samples by name with labels
// ("zookeeper_server_state{state=\"leader\"}"), and the families' types and
// help texts by name.
struct Exposition {
  std::map<std::string, std::string> samples;
  std::map<std::string, std::string> types;
  std::map<std::string, std::string> helps;

  std::set<std::string> Families() const;
  // The value of a sample, or -1 (and a test failure) when it is absent.
  double Value(const std::string& sample) const;
};
Exposition ParseExposition(const std::string& text);

// The eighteen families of a successful scrape, by name, with their type
// words in the text exposition.
const std::map<std::string, std::string>& ServedFamilies();

// Points the service at `address` ("127.0.0.1:2181").
void WriteZookeeperAddress(const std::string& address);

// The service's log file, and its lines written after `offset` bytes.
inline constexpr const char* kServiceLog = "/var/log/exporter.log";
size_t LogSize();
std::vector<std::string> LogLinesSince(size_t offset);

class Service {
 public:
  // Starts the service with `args` and waits until it listens; check ok().
  explicit Service(std::vector<std::string> args = {});
  // Stops it with SIGTERM and checks that it ended with status 0.
  ~Service();

  bool ok() const { return ok_; }
  pid_t pid() const { return process_->pid(); }
  std::string Stderr() { return process_->Stderr(); }
  // Scrapes /metrics; fails the calling test unless the answer is 200.
  Exposition Scrape();
  // Probes `target` ("host:port") through /probe; fails the calling test
  // unless the answer is 200.
  Exposition Probe(const std::string& target);

 private:
  Exposition Fetch(const std::string& path);

  std::unique_ptr<testsupport::Process> process_;
  bool ok_ = false;
};

}  // namespace zktest
