/*
 * Runs the producer registry inside a metrics registry with synchronous gathers, and checks the
 * order of calls, the families produced and the silence of Describe. The Producer helper logs each
 * call and can register a further producer from within its own Collect.
 */
#include "src/exporter/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/prom/gather_sync.h"

namespace exporter {
namespace {

// Records its calls in a shared log and hands over one gauge named after it.
class Producer : public Metric {
 public:
  Producer(std::string name, std::vector<std::string>* calls, Registry* late_target = nullptr)
      : name_(std::move(name)), calls_(calls), late_target_(late_target) {}
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override {
    calls_->push_back(name_);
    // This call would deadlock if Collect held the registry's lock while running producers.
    if (late_target_) late_target_->Register(std::make_shared<Producer>("late", calls_));
    sink.Add(prom::MustNewConstMetric(prom::Desc(name_, "help"), prom::MetricType::kGauge, 1, {}));
    co_return;
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
  Registry* late_target_;
};

TEST(CollectorRegistryTest, AnEmptyRegistryYieldsNoFamilies) {
  prom::Registry metrics;
  // Register returns an error object, so false means the collector was accepted.
  ASSERT_FALSE(metrics.Register(NewRegistry()));
  auto gathered = prom::GatherSync(metrics);
  EXPECT_TRUE(gathered.families.empty());
  EXPECT_TRUE(gathered.errors.empty());
}

TEST(CollectorRegistryTest, CallsProducersOnceEachInOrder) {
  auto registry = NewRegistry();
  std::vector<std::string> calls;
  registry->Register(std::make_shared<Producer>("b", &calls));
  registry->Register(std::make_shared<Producer>("a", &calls, registry.get()));  // registers "late" while collecting
  prom::Registry metrics;
  ASSERT_FALSE(metrics.Register(registry));
  auto first = prom::GatherSync(metrics);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));
  // "late" joined during this gather, after the snapshot was taken, so only "a" and "b" yield
  // families.
  ASSERT_EQ(first.families.size(), 2u);
  EXPECT_EQ(first.families[0].name, "a");  // sorted by name
  calls.clear();
  // Here "a" registers a second "late", again after the snapshot, so the log shows just one.
  prom::GatherSync(metrics);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a", "late"}));
}

TEST(CollectorRegistryTest, DescribesNothing) {
  struct Counting : prom::DescSink {
    void Add(prom::Desc) override { n++; }
    int n = 0;
  } sink;
  NewRegistry()->Describe(sink);
  EXPECT_EQ(sink.n, 0);
}

}  // namespace
}  // namespace exporter
