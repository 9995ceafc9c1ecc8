#include "src/metrics/every_key.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/prom/family.h"
#include "platform/prom/sample.h"
#include "src/metrics/monitor_module.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"
#include "tests/support/namespace_sandbox.h"

namespace metrics {
namespace {

// What EveryKey hands over, by family name: its type, and its samples as
// "{labels} value", a summary's as "count=N sum=S q0.5=V ...".
struct Families {
  std::map<std::string, std::string> types;
  std::map<std::string, std::vector<std::string>> samples;
  std::map<std::string, std::string> helps;
};

class Capture : public prom::MetricSink {
 public:
  void Add(prom::Sample s) override {
    EXPECT_FALSE(s.error) << s.desc.fq_name() << ": " << s.error.message();
    const std::string& name = s.desc.fq_name();
    got.types[name] = std::string(prom::TypeName(s.type));
    got.helps[name] = s.desc.help();
    std::string text = "{";
    for (const auto& l : s.labels) text += l.name + "=" + l.value + ",";
    text += "} ";
    if (s.type == prom::MetricType::kSummary) {
      text += "count=" + std::to_string(s.summary.count) + " sum=" + Number(s.summary.sum);
      for (const auto& q : s.summary.quantiles) text += " q" + Number(q.quantile) + "=" + Number(q.value);
    } else {
      text += Number(s.value);
    }
    got.samples[name].push_back(text);
  }
  static std::string Number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  Families got;
};

Families Served(const std::string& reply) {
  Capture c;
  EveryKey(reply, c);
  return c.got;
}

TEST(EveryKeyTest, TypesEachKindOfKeyByTheRule) {
  struct Case {
    const char* reply;
    std::map<std::string, std::string> types;  // every family handed over
    std::map<std::string, std::vector<std::string>> samples;  // some of their samples
  } cases[] = {
      // A whole set with quantiles: one summary, min and max; avg left out.
      {"zk_avg_readlatency\t2.5\nzk_min_readlatency\t1\nzk_max_readlatency\t4\nzk_cnt_readlatency\t4\n"
       "zk_sum_readlatency\t10\nzk_p50_readlatency\t2\nzk_p99_readlatency\t4\n",
       {{"zookeeper_readlatency", "summary"}, {"zookeeper_readlatency_min", "gauge"},
        {"zookeeper_readlatency_max", "gauge"}},
       {{"zookeeper_readlatency", {"{} count=4 sum=10 q0.5=2 q0.99=4"}}, {"zookeeper_readlatency_max", {"{} 4"}}}},
      // Parts without cnt and sum stand alone, as gauges.
      {"zk_min_proposal_size\t-1\nzk_max_proposal_size\t7\nzk_p95_x\t3\n",
       {{"zookeeper_min_proposal_size", "gauge"}, {"zookeeper_max_proposal_size", "gauge"}, {"zookeeper_p95_x", "gauge"}},
       {{"zookeeper_min_proposal_size", {"{} -1"}}}},
      // Running totals, figures of the moment, and the unknown; a name may
      // end in "_count" only for a summary's series.
      {"zk_bytes_received_count\t88\nzk_stale_replies\t2\nzk_uptime\t4799\nzk_non_mtls_local_conn_count\t1\n"
       "zk_something_new\t3\nzk_new_count\t4\n",
       {{"zookeeper_bytes_received_total", "counter"}, {"zookeeper_stale_replies_total", "counter"},
        {"zookeeper_uptime", "gauge"}, {"zookeeper_non_mtls_local_conn_number", "gauge"},
        {"zookeeper_something_new", "untyped"}, {"zookeeper_new_number", "untyped"}},
       {{"zookeeper_bytes_received_total", {"{} 88"}}}},
      // Milliseconds become seconds, in a set and alone.
      {"zk_cnt_jvm_pause_time_ms\t2\nzk_sum_jvm_pause_time_ms\t30\nzk_max_jvm_pause_time_ms\t20\n"
       "zk_p50_jvm_pause_time_ms\t10\nzk_p95_x_ms\t1500\n",
       {{"zookeeper_jvm_pause_time_seconds", "summary"}, {"zookeeper_jvm_pause_time_seconds_max", "gauge"},
        {"zookeeper_p95_x_seconds", "gauge"}},
       {{"zookeeper_jvm_pause_time_seconds", {"{} count=2 sum=0.03 q0.5=0.01"}},
        {"zookeeper_jvm_pause_time_seconds_max", {"{} 0.02"}},
        {"zookeeper_p95_x_seconds", {"{} 1.5"}}}},
      // The eighteen families' keys are theirs, in any case; keys are
      // compared in lower case and made into valid names.
      {"zk_znode_count\t5\nZK_LEARNERS\t2\nzk_server_state\tleader\nZK_Quorum_Size\t3\nzk_a.b-c\t1\n",
       {{"zookeeper_quorum_size", "gauge"}, {"zookeeper_a_b_c", "untyped"}},
       {}},
      // Text values become the labels of zookeeper_info.
      {"zk_version\t3.8.0-abc, built on 2024-12-29 17:54 UTC\nzk_peer_state\tleading - broadcast\nzk_1x\tyes\n",
       {{"zookeeper_info", "gauge"}},
       {{"zookeeper_info",
         {"{key_1x=yes,peer_state=leading - broadcast,version=3.8.0-abc, built on 2024-12-29 17:54 UTC,} 1"}}}},
      // A name already taken leaves the later key out: a set's series, or
      // one of the eighteen families.
      {"zk_cnt_x\t1\nzk_sum_x\t2\nzk_x_min\t9\nzk_up\t1\n",
       {{"zookeeper_x", "summary"}},
       {{"zookeeper_x", {"{} count=1 sum=2"}}}},
      // Bytes that are no UTF-8 in a key are named like any other; in a
      // text value they leave zookeeper_info out.
      {"zk_a\xff\t1\nzk_b\tx\xfe\n", {{"zookeeper_a_", "untyped"}}, {{"zookeeper_a_", {"{} 1"}}}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    Families got = Served(c.reply);
    EXPECT_EQ(got.types, c.types) << c.reply;
    for (const auto& [name, samples] : c.samples) EXPECT_EQ(got.samples[name], samples) << c.reply << name;
  }
}

// Over ZooKeeper 3.8's own replies every key has its place: each number of
// the reply is served once, by the eighteen families or here; none is left
// out for its name, none is untyped, and the AdminServer's answer yields the
// same families as "mntr".
TEST(EveryKeyTest, EveryKeyOfZookeeperThreeEightHasItsPlace) {
  for (const char* name : {"standalone", "leader", "follower"}) {
    testsupport::LogCapture log;
    Families got = Served(testsupport::ZookeeperFixture(name));
    EXPECT_EQ(log.Text().find("taken"), std::string::npos) << name << "\n" << log.Text();
    for (const auto& [family, type] : got.types) EXPECT_NE(type, "untyped") << name << ": " << family;
    EXPECT_EQ(got.types.at("zookeeper_bytes_received_total"), "counter") << name;
    EXPECT_EQ(got.types.at("zookeeper_uptime"), "gauge") << name;
    EXPECT_EQ(got.samples.at("zookeeper_info").size(), 1u);
  }
  // The leader's 529 keys: 69 sets (25 with quantiles), each a summary with
  // its min and max; 65 other numbers, one family each; two texts in
  // zookeeper_info; and the 19 keys of the eighteen families.
  Families leader = Served(testsupport::ZookeeperFixture("leader"));
  EXPECT_EQ(leader.types.size(), 69u * 3 + 65 + 1);
  EXPECT_EQ(leader.samples.at("zookeeper_readlatency"), std::vector<std::string>{"{} count=0 sum=0 q0.5=0 q0.95=0 q0.99=0 q0.999=0"});
  EXPECT_EQ(leader.types.at("zookeeper_readlatency_max"), "gauge");
  auto admin = MonitorToMntr(testsupport::ZookeeperFixture("standalone", "monitor.json"));
  ASSERT_TRUE(admin);
  Families by_admin = Served(*admin), by_mntr = Served(testsupport::ZookeeperFixture("standalone"));
  EXPECT_EQ(by_admin.types, by_mntr.types);
}

// docs/all_keys_leader.md holds the table of what the leader's reply yields;
// it must be what the code yields. On a difference the current table is
// written beside the build, to be copied over the file.
TEST(EveryKeyTest, TheTableOfTheLeadersFamiliesIsCurrent) {
  Families leader = Served(testsupport::ZookeeperFixture("leader"));
  std::string table = "| family | type | from |\n|---|---|---|\n";
  for (const auto& [name, type] : leader.types) {
    std::string from = leader.helps[name];
    if (from.starts_with("ZooKeeper's ")) from.erase(0, 12);
    table += "| `" + name + "` | " + type + " | " + from + " |\n";
  }
  const std::string doc = testsupport::ReadFile(std::string(QS_SOURCE_DIR) + "/docs/all_keys_leader.md");
  const size_t at = doc.find("| family | type | from |");
  const std::string current = at == std::string::npos ? "" : doc.substr(at);
  if (current != table) {
    testsupport::WriteFile(::testing::TempDir() + "all_keys_leader_table.md", table);
    ADD_FAILURE() << "docs/all_keys_leader.md is not current; the table the code yields is in "
                  << ::testing::TempDir() << "all_keys_leader_table.md";
  }
}

}  // namespace
}  // namespace metrics
