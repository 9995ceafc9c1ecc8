// The service's wiring. SetUp builds every piece the service is made of, in
// the order its set-up log shows, and hands each what it uses: the settings
// from the configuration file, the log file, the ZooKeeper collector in the
// metrics registry, the collectors of "/probe" when it is on, the routes and
// the HTTP server, the scrape settings, and
// the Server that runs them. Run is the whole life: the command line, SetUp,
// serving until SIGINT, SIGTERM or a listener failure, and the orderly stop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asio/event_loop.h"
#include "platform/core/error.h"
#include "platform/prom/collector.h"
#include "platform/prom/registry.h"
#include "src/config/command_line.h"
#include "src/config/settings.h"
#include "src/metrics/quorumscope.h"
#include "src/server/exit_signal.h"
#include "src/server/probe_endpoint.h"
#include "src/server/server.h"

namespace entry {

// What a set-up service is made of. The event loops come first, so that they
// outlive every piece that posts work to them. There is a loop for every two
// cores the process may run on, at least one and at most two, each on a
// thread of its own; a connection and every scrape it asks for stay on the
// loop that accepted it. Measured side by side (bench/scrape.sh,
// bench/run.sh), this spares the hand-offs between threads of one loop run
// by every core, about 40% of the CPU of a scrape made alone, and costs less
// per scrape under load than more loops, leaving the other cores to
// ZooKeeper.
struct Service {
  asiox::EventLoop loop;
  config::Settings settings;
  std::shared_ptr<prom::Registry> registry = std::make_shared<prom::Registry>();
  std::shared_ptr<server::OneShotSignal> exit_signal = std::make_shared<server::OneShotSignal>();
  std::unique_ptr<server::Server> server;
};

// How the settings collect: their source, AdminServer, TLS, keys and reset;
// an error for a source, URL or TLS file that cannot be used. When TLS is in
// use and the configuration file's `insecure` key is true, servers'
// certificates are not checked, which it logs at warn.
core::Result<metrics::CollectorOptions> MakeCollectorOptions(const config::Settings& settings,
                                                            const config::Options& command_line);

// What the metrics path serves, made once the settings are read.
using CollectorMaker =
    std::function<core::Result<std::shared_ptr<prom::Collector>>(const metrics::CollectorOptions&)>;

// The ZooKeeper collector of the address file, collecting as `options` say.
core::Result<std::shared_ptr<prom::Collector>> MakeZookeeperCollector(const metrics::CollectorOptions& options);

// The collectors of "/probe": none (an empty maker) unless the settings'
// `probe_targets` turn probing on; then, for each address, a collection
// under the same options as the metrics path's.
server::TargetCollectorMaker MakeProbeCollectors(const config::Settings& settings,
                                                 const metrics::CollectorOptions& options);

// Sets the service up from the command line's values, with what
// `make_collector` makes as what the metrics path serves. A failure is
// logged and returned.
[[nodiscard]] core::Result<std::unique_ptr<Service>> SetUp(const std::string& name, const std::string& version,
                                                           const config::Options& options,
                                                           const CollectorMaker& make_collector = MakeZookeeperCollector);

// `args` are the process's arguments, the program's name first. Gives the
// exit status: 0 after a stop by signal or a help screen, 1 after a bad
// option or a failure, whose text then is on standard error.
int Run(const std::string& name, const std::string& version, const std::vector<std::string>& args);

}  // namespace entry
