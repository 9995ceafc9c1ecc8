// The built service (QS_BINARY) as the scrape benchmarks run it: inside the
// caller's sandbox (testsupport::EnterSandbox), with its defaults (port 8080,
// metrics on /metrics, debug log to /var/log/exporter.log), its standard
// output and error in /var/log/service-8080.out. The process dies with the
// thread that started it (PR_SET_PDEATHSIG), so that a benchmark killed
// outright leaves no service behind; a destroyed ServiceProcess stops it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/zookeeper/real_zookeeper.h"

namespace bench {

// The service reuses its copy of the address file only once the file is a
// little older than this; a benchmark that measures steady scrapes warms up
// at least this long after StartSandboxedZookeeper() (as a deployment's file
// is far older than any scrape).
inline constexpr std::chrono::milliseconds kAddressFileSettles{2500};

// Enters a sandbox (testsupport::EnterSandbox), starts a real ZooKeeper 3.8
// in it (mntr, srst and srvr whitelisted) and names it in the service's fixed
// address file; throws Failure when any step fails.
std::unique_ptr<zktest::ZookeeperServer> StartSandboxedZookeeper();

// The service's program: QS_BINARY, the build's own, unless the environment
// names another in QS_SERVICE_BINARY (to measure two builds side by side).
const char* ServiceBinary();

class ServiceProcess;

// The service on 127.0.0.1:`port` with its log at `level`, written to
// `log_path`: a copy of the default configuration file (a source's settings,
// say) with the port and the log's settings after it, in a file of its own.
std::unique_ptr<ServiceProcess> ServiceAtLevel(const std::string& level, uint16_t port, const std::string& log_path);

class ServiceProcess {
 public:
  // Starts the service and waits until it listens on 127.0.0.1:8080; throws
  // Failure, with its output, when it does not. `open_files` > 0 sets the
  // open-file limit (soft and hard) the service starts with; 0 keeps the
  // caller's.
  explicit ServiceProcess(rlim_t open_files = 0);
  // The same for another program in the service's place (`command`: its path
  // and arguments), which listens on 127.0.0.1:`port`; its output goes to
  // /var/log/service-`port`.out.
  ServiceProcess(std::vector<std::string> command, uint16_t port, rlim_t open_files = 0);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  // What the service wrote on standard output and error.
  std::string Output() const;
  // SIGTERM, then SIGKILL after 10 seconds; throws Failure unless it ended
  // with status 0 after SIGTERM.
  void Stop();

 private:
  void Kill();
  const uint16_t port_;
  const std::string output_path_;
  pid_t pid_ = -1;
};

}  // namespace bench
