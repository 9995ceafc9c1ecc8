#include "src/server/server.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace server {
namespace {

TEST(ServerTest, ExitRaisesTheSignalOnceFromManyThreads) {
  auto signal = std::make_shared<OneShotSignal>();
  Server s("quorumscope", "1.0.0", exporter::kDefaultConfig, config::Options{}, std::make_shared<prom::Registry>(),
           signal);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&s] {
      for (int j = 0; j < 100; j++) s.Exit();
    });
  }
  signal->Wait();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(signal->Raised());
  EXPECT_EQ(signal->Raises(), 1);
}

TEST(ServerTest, StartsFromTheDefaults) {
  EXPECT_EQ(exporter::kDefaultConfig.Logging.Level, "debug");
  EXPECT_EQ(exporter::kDefaultConfig.Logging.LogPath, "/var/log/exporter.log");
  EXPECT_EQ(exporter::kDefaultConfig.Logging.MaxSize, "10MB");
  EXPECT_EQ(exporter::kDefaultConfig.Logging.MaxAge.ns, 604800000000000);
  EXPECT_EQ(exporter::kDefaultConfig.Address, "0.0.0.0");
  EXPECT_EQ(exporter::kDefaultConfig.Port, 8080);
  EXPECT_EQ(exporter::kDefaultConfig.MetricsPath, "/metrics");
  EXPECT_EQ(config::Settings{}, (config::Settings{"", false}));
}

}  // namespace
}  // namespace server
