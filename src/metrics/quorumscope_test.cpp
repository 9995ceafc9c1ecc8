#include "src/metrics/quorumscope.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/prom/gather_sync.h"
#include "platform/prom/text_encoder.h"
#include "src/metrics/zk_client.h"
#include "tests/support/capture_fd.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_to_end.h"

namespace metrics {
namespace {

using testsupport::FakeZookeeper;
using testsupport::ZkAnswer;

// Keeps what a collection hands over, as "name{labels} value type".
class Samples : public prom::MetricSink {
 public:
  void Add(prom::Sample s) override {
    std::lock_guard lock(mu_);
    std::string labels;
    for (const auto& l : s.labels) labels += l.name + "=" + l.value;
    list.push_back(s.desc.fq_name() + "{" + labels + "} " + std::to_string(static_cast<int64_t>(s.value)) + " " +
                   std::string(prom::TypeName(s.type)));
  }
  std::vector<std::string> list;

 private:
  std::mutex mu_;
};

std::vector<std::string> Collect(Quorumscope& q) {
  Samples samples;
  testsupport::RunToEnd(q.ZookeeperCollect(samples));
  return samples.list;
}

bool Logged(const testsupport::LogCapture& log, const std::string& line) {
  for (const auto& l : log.Lines()) {
    if (l == line) return true;
  }
  return false;
}

TEST(QuorumscopeTest, HandsOverEighteenFamiliesAndResetsTheStatistics) {
  struct Case {
    const char* fixture;
    const char* state_sample;
  } cases[] = {
      {"leader", "zookeeper_server_state{state=leader} 2 untyped"},
      {"standalone", "zookeeper_server_state{state=standalone} 1 untyped"},
      {"follower", "zookeeper_server_state{state=follower} 3 untyped"},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    SetZkAddr(zk.address());
    zk.Answer("mntr", ZkAnswer::Reply(testsupport::ZookeeperFixture(c.fixture)));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    testsupport::LogCapture log;
    Quorumscope q;
    auto samples = Collect(q);
    ASSERT_EQ(samples.size(), 18u) << c.fixture;
    EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
    EXPECT_EQ(samples[8], c.state_sample);
    EXPECT_EQ(samples[14], "zookeeper_max_file_descriptor_count{} 20000 counter");
    EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst"}));
    EXPECT_TRUE(Logged(log, "level=info msg=\"Resetting Zookeeper statistics\""));
  }
}

TEST(QuorumscopeTest, AFailedCollectionHandsOverUpZeroAlone) {
  const std::string refusal = "mntr is not executed because it is not in the whitelist.";
  struct Case {
    const char* name;
    bool listening;
    ZkAnswer mntr;
    std::string error_line;
  } cases[] = {
      {"not listening", false, ZkAnswer::Reply(""), "level=error msg=\"Failed to fetch metrics\""},
      {"nan", true, ZkAnswer::Reply("zk_avg_latency\tnan\n"), "level=error msg=\"error scraping zookeeper data \""},
      {"mntr refused", true, ZkAnswer::Reply(refusal + "\n"),
       "level=error msg=\"Failed to fetch metrics\" error=\"" + refusal + "\""},
      {"reset mid-reply", true, {ZkAnswer::Kind::kReset, "zk_avg_latency\t1\n", {}},
       "level=error msg=\"Failed to fetch metrics\""},
  };
  for (const auto& c : cases) {
    auto zk = std::make_unique<FakeZookeeper>();
    const std::string address = zk->address();
    zk->Answer("mntr", c.mntr);
    if (!c.listening) zk.reset();
    SetZkAddr(address);
    testsupport::LogCapture log;
    testsupport::CaptureFd out(1);
    Quorumscope q;
    EXPECT_EQ(Collect(q), std::vector<std::string>{"zookeeper_up{} 0 gauge"}) << c.name;
    EXPECT_TRUE(Logged(log, c.error_line)) << c.name << "\n" << log.Text();
    if (zk) {
      EXPECT_EQ(zk->Received(), std::vector<std::string>{"mntr"}) << c.name;  // no "srst"
    }
  }
}

TEST(QuorumscopeTest, AFailedResetKeepsTheFiguresAndWarns) {
  struct Case {
    ZkAnswer srst;
  } cases[] = {
      {{ZkAnswer::Kind::kReset, "", {}}},
      {ZkAnswer::Reply("srst is not executed because it is not in the whitelist.\n")},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    SetZkAddr(zk.address());
    zk.Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\n"));
    zk.Answer("srst", c.srst);
    testsupport::LogCapture log;
    Quorumscope q;
    EXPECT_EQ(Collect(q).size(), 18u);
    EXPECT_EQ(log.Lines().back(), "level=warning msg=\"Failed to reset statistics\"");
  }
}

TEST(QuorumscopeTest, AReplyWithoutKnownKeysStillCounts) {
  FakeZookeeper zk;
  SetZkAddr(zk.address());
  zk.Answer("mntr", ZkAnswer::Reply("something\telse\n"));
  testsupport::LogCapture log;
  Quorumscope q;
  auto samples = Collect(q);
  ASSERT_EQ(samples.size(), 18u);
  EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
  EXPECT_EQ(samples[8], "zookeeper_server_state{state=unknown} 0 untyped");
  EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst"}));
}

TEST(QuorumscopeTest, WritesTheFamiliesInNameOrder) {
  FakeZookeeper zk;
  SetZkAddr(zk.address());
  zk.Answer("mntr", ZkAnswer::Reply("zk_packets_received\t1234\nzk_avg_latency\t0.0\nzk_server_state\tleader\n"
                                    "zk_approximate_data_size\t1500000\n"));
  testsupport::LogCapture log;
  // Collect through ZookeeperCollect: the address stays the fake's.
  struct Bridge : exporter::Metric {
    explicit Bridge(std::shared_ptr<Quorumscope> q) : q(std::move(q)) {}
    boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override { co_await q->ZookeeperCollect(sink); }
    std::shared_ptr<Quorumscope> q;
  };
  auto only = exporter::NewRegistry();
  only->Register(std::make_shared<Bridge>(NewQuorumscope()));
  prom::Registry metrics;
  ASSERT_FALSE(metrics.Register(only));
  auto gathered = prom::GatherSync(metrics);
  ASSERT_TRUE(gathered.errors.empty());
  std::string text = prom::EncodeText(gathered.families, prom::EscapingScheme::kUnderscores);
  EXPECT_NE(text.find("# HELP zookeeper_approximate_data_size Approximate size of data set\n"
                      "# TYPE zookeeper_approximate_data_size gauge\n"
                      "zookeeper_approximate_data_size 1.5e+06\n"
                      "# HELP zookeeper_avg_latency Average latency of requests\n"
                      "# TYPE zookeeper_avg_latency gauge\n"
                      "zookeeper_avg_latency 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE zookeeper_packets_received counter\nzookeeper_packets_received 1234\n"),
            std::string::npos);
  EXPECT_NE(text.find("# HELP zookeeper_server_state Server state (leader/follower)\n"
                      "# TYPE zookeeper_server_state untyped\n"
                      "zookeeper_server_state{state=\"leader\"} 2\n"),
            std::string::npos);
  EXPECT_TRUE(text.starts_with("# HELP zookeeper_approximate_data_size")) << text;
}

}  // namespace
}  // namespace metrics
