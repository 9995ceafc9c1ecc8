#include "src/main/run.h"

#include <thread>

#include "src/exporter/config.h"
#include "src/logger/log.h"
#include "src/server/server.h"

namespace entry {

using logger::LogLevel;

core::Error Run(std::string name, std::string version) {
  logger::InitDefaultLog();
  if (version.empty()) version = "1.0.0";
  auto registry = std::make_shared<prom::Registry>();
  auto exit_signal = std::make_shared<server::OneShotSignal>();
  server::Server s(std::move(name), std::move(version), exporter::kDefaultConfig, registry, exit_signal);
  s.PrintVersion();

  if (core::Error err = s.SetUp()) {
    logger::logf(LogLevel::Error, "SetUp error: {}", err);
    return err;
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
  return s.Error;
}

}  // namespace entry
