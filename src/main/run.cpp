#include "src/main/run.h"

#include <thread>

#include "platform/core/fd_io.h"
#include "platform/prom/registry.h"
#include "src/config/command_line.h"
#include "src/exporter/config.h"
#include "src/logger/log.h"
#include "src/metrics/quorumscope.h"
#include "src/server/server.h"

namespace entry {
namespace {

using logger::LogLevel;

// Ends the run with status 1 and the error's text on standard error.
int Failed(const core::Error& err) {
  core::WriteAll(2, err.message() + "\n");
  return 1;
}

}  // namespace

int Run(const std::string& name, const std::string& version, const std::vector<std::string>& args) {
  logger::InitDefaultLog();
  logger::logf(LogLevel::Info, "{} version: {}\n", name, version);

  // The command line, parsed once; help screens and bad options end here.
  config::CommandLine command_line;
  const std::string argv0 = args.empty() ? name : args[0];
  const flags::Outcome parsed =
      command_line.Parse(argv0, std::vector<std::string>(args.empty() ? args.end() : args.begin() + 1, args.end()));
  if (parsed.exit) {
    core::WriteAll(1, parsed.standard_output);
    core::WriteAll(2, parsed.standard_error);
    return parsed.status;
  }

  // What the metrics path serves: the ZooKeeper collector, which reads the
  // server's address from the fixed configuration path on every scrape, in
  // the registry that checks its samples.
  auto registry = std::make_shared<prom::Registry>();
  if (core::Error err = registry->Register(std::make_shared<metrics::Quorumscope>(metrics::kZookeeperConfigPath))) {
    logger::logf(LogLevel::Error, "{}", err);
    return Failed(err);
  }

  // The Server reads the configuration file over the defaults, switches the
  // log to its file, and builds the routes, the rate limit and the listener.
  auto exit_signal = std::make_shared<server::OneShotSignal>();
  server::Server s(name, version, exporter::kDefaultConfig, command_line.options(), registry, exit_signal);
  if (core::Error err = s.SetUp()) {
    logger::logf(LogLevel::Error, "SetUp error: {}", err);
    return Failed(err);
  }

  std::thread run_task([&s] {
    if (core::Error err = s.Run()) {
      logger::logf(LogLevel::Error, "Run error: {}", err);
      s.Error = err;
    }
    s.Exit();
  });
  s.ExitSignal->Wait();
  s.Stop();
  logger::logParts(LogLevel::Info, "Exit exporter server completed");
  run_task.join();
  return s.Error ? Failed(s.Error) : 0;
}

}  // namespace entry
