/*
 * Checks that Exit raises its signal once under contention, and pins the default settings. The
 * server is built but never run, so Exit is shown to work without a listener or a signal watcher.
 */
#include "src/server/server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

#include "src/config/settings.h"

namespace server {
namespace {

TEST(ServerTest, ExitRaisesTheSignalOnceFromManyThreads) {
  asiox::EventLoop loop;
  auto signal = std::make_shared<OneShotSignal>();
  auto http = std::make_unique<http::Server>(loop.context(), "127.0.0.1:0",
                                             [](http::Request) -> boost::asio::awaitable<http::Response> {
                                               co_return http::Response{};
                                             });
  Server s("quorumscope", loop, std::move(http), signal);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&s] {
      for (int j = 0; j < 100; j++) s.Exit();
    });
  }
  signal->Wait();
  // Wait returns after the first raise, while other threads may still be calling Exit; joining
  // them first lets the count below cover all 800 calls.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(signal->Raised());
  EXPECT_EQ(signal->Raises(), 1);
}

TEST(ServerTest, StartsFromTheDefaults) {
  const config::Settings defaults;
  EXPECT_EQ(defaults.log.level, "debug");
  EXPECT_EQ(defaults.log.log_path, "/var/log/exporter.log");
  EXPECT_EQ(defaults.log.max_size, "10MB");
  // Seven days in nanoseconds: 7 * 86400 s = 604800 s, times 10^9.
  EXPECT_EQ(defaults.log.max_age.ns, 604800000000000);
  EXPECT_EQ(defaults.address, "0.0.0.0");
  EXPECT_EQ(defaults.port, 8080);
  EXPECT_EQ(defaults.metrics_path, "/metrics");
  EXPECT_EQ(defaults.scrape_uri, "");
  EXPECT_FALSE(defaults.insecure);
  EXPECT_EQ(defaults.zookeeper_uri, "");
}

}  // namespace
}  // namespace server
