// The operator's kit in deploy/ asks only for what the service serves: every
// metric that a dashboard query or an alerting rule names is one of the
// families a scrape of the built service shows (against a fake ZooKeeper
// with a real reply), or one of the series Prometheus adds to every target;
// every dashboard query is PromQL that promtool accepts; and the dashboard
// shows all eighteen families.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/yaml/parser.h"
#include "tests/deploy/promql_names.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"
#include "tests/zookeeper/service_under_test.h"

namespace deploytest {
namespace {

using Json = nlohmann::json;

// Series that Prometheus writes for every target it scrapes.
const std::set<std::string> kPrometheusSeries = {"up", "scrape_duration_seconds", "scrape_samples_scraped",
                                                  "scrape_samples_post_metric_relabeling", "scrape_series_added"};

TEST(PromqlNamesTest, FindsTheSelectedMetricsOnly) {
  const struct {
    const char* expr;
    std::set<std::string> names;
  } cases[] = {
      {"zookeeper_up", {"zookeeper_up"}},
      {R"(zookeeper_up{job="zookeeper", instance=~"a|b"} == 0)", {"zookeeper_up"}},
      {"zookeeper_open_file_descriptor_count / zookeeper_max_file_descriptor_count > 0.85",
       {"zookeeper_open_file_descriptor_count", "zookeeper_max_file_descriptor_count"}},
      {R"(count by (ensemble) (zookeeper_up{ensemble!=""}) unless on (ensemble) count by (ensemble) (x{state="leader"}))",
       {"zookeeper_up", "x"}},
      {"sum_over_time(zookeeper_packets_sent[1m] offset 5m) / 60", {"zookeeper_packets_sent"}},
      {"max without (instance) (rate(a[5m:30s])) * on (job) group_left (team) b", {"a", "b"}},
      {R"x(label_replace(m, "dst", "$1", "src", "(sum|count)") or vector(1e3))x", {"m"}},
      {R"(m{label="}{ \"quoted\" "} + 0x1F + Inf)", {"m"}},
      {"topk(3, m) and bool n", {"m", "n"}},
      {R"({__name__="zookeeper_up"})", {"__name__"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricNames(c.expr), c.names) << c.expr;
}

// Fills in Grafana's template variables so that promtool can read the query.
std::string WithoutGrafanaVariables(std::string expr) {
  const std::pair<const char*, const char*> variables[] = {
      {"$__rate_interval", "1m"}, {"$__interval", "1m"}, {"$__range", "1h"},
      {"${job}", "zookeeper"},    {"$job", "zookeeper"}, {"${instance}", ".*"}, {"$instance", ".*"},
  };
  for (const auto& [from, to] : variables) {
    for (size_t pos; (pos = expr.find(from)) != std::string::npos;) expr.replace(pos, std::strlen(from), to);
  }
  return expr;
}

// The dashboard's queries by panel title, rows' nested panels included.
std::multimap<std::string, std::string> DashboardQueries(const Json& dashboard) {
  std::multimap<std::string, std::string> queries;
  std::vector<const Json*> panels;
  for (const auto& p : dashboard["panels"]) panels.push_back(&p);
  for (size_t i = 0; i < panels.size(); i++) {
    const Json& panel = *panels[i];
    if (panel.contains("panels")) {
      for (const auto& p : panel["panels"]) panels.push_back(&p);
    }
    if (!panel.contains("targets")) continue;
    for (const auto& target : panel["targets"]) queries.emplace(panel.value("title", "?"), target.value("expr", ""));
  }
  return queries;
}

const yaml::Node* MappingValue(const yaml::Node* mapping, const std::string& key) {
  if (mapping == nullptr || mapping->kind != yaml::NodeKind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < mapping->children.size(); i += 2) {
    if (mapping->children[i]->text == key) return mapping->children[i + 1];
  }
  return nullptr;
}

class KitQueriesTest : public ::testing::Test {
 protected:
  // The families one scrape of the built service shows, and the kit's files.
  static void SetUpTestSuite() {
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    testsupport::FakeZookeeper zk;
    zk.Answer("mntr", testsupport::ZkAnswer::Reply(testsupport::ZookeeperFixture("leader")));
    zk.Answer("srst", testsupport::ZkAnswer::Reply("Server stats reset.\n"));
    zktest::WriteZookeeperAddress(zk.address());
    zktest::Service service;
    ASSERT_TRUE(service.ok()) << service.Stderr();
    served_ = service.Scrape().Families();
    ASSERT_EQ(served_.size(), 18u);

    std::string text = testsupport::ReadFile(QS_DEPLOY_DIR "/grafana/quorumscope-dashboard.json");
    dashboard_ = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(dashboard_.is_object()) << "the dashboard is not a JSON object";

    auto rules = yaml::ParseDocument(testsupport::ReadFile(QS_DEPLOY_DIR "/prometheus/quorumscope-alerts.yml"));
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    const yaml::Node* groups = MappingValue(rules->root(), "groups");
    ASSERT_TRUE(groups);
    for (const yaml::Node* group : groups->children) {
      const yaml::Node* list = MappingValue(group, "rules");
      ASSERT_TRUE(list);
      for (const yaml::Node* rule : list->children) {
        const yaml::Node* name = MappingValue(rule, "alert");
        const yaml::Node* expr = MappingValue(rule, "expr");
        ASSERT_TRUE(name && expr) << "a rule without alert or expr, line " << rule->line;
        alert_exprs_.emplace(name->text, expr->text);
      }
    }
  }

  // Fails for each name in `expr` that neither the service nor Prometheus
  // provides.
  static void ExpectServed(const std::string& where, const std::string& expr) {
    std::set<std::string> names = MetricNames(expr);
    EXPECT_FALSE(names.empty()) << where << ": no metric in " << expr;
    for (const auto& name : names) {
      EXPECT_TRUE(served_.count(name) || kPrometheusSeries.count(name))
          << where << ": " << name << " is not served, in " << expr;
    }
  }

  void SetUp() override {
    ASSERT_EQ(served_.size(), 18u) << "no scrape of the service";
    ASSERT_TRUE(dashboard_.is_object()) << "no dashboard";
    ASSERT_FALSE(alert_exprs_.empty()) << "no alerting rules";
  }

  static inline std::set<std::string> served_;
  static inline Json dashboard_;
  static inline std::multimap<std::string, std::string> alert_exprs_;
};

TEST_F(KitQueriesTest, DashboardQueriesNameOnlyServedMetricsAndCoverEveryFamily) {
  auto queries = DashboardQueries(dashboard_);
  ASSERT_FALSE(queries.empty());
  std::set<std::string> shown;
  for (const auto& [title, expr] : queries) {
    const std::string query = WithoutGrafanaVariables(expr);
    ExpectServed("panel \"" + title + "\"", query);
    for (const auto& name : MetricNames(query)) shown.insert(name);
  }
  for (const auto& family : served_) EXPECT_TRUE(shown.count(family)) << family << " is on no panel";
}

TEST_F(KitQueriesTest, AlertRulesNameOnlyServedMetrics) {
  ASSERT_EQ(alert_exprs_.size(), 7u);
  for (const auto& [alert, expr] : alert_exprs_) ExpectServed("alert " + alert, expr);
}

// promtool reads each query as the expression of a recording rule.
TEST_F(KitQueriesTest, DashboardQueriesArePromqlThatPromtoolAccepts) {
  std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
  int n = 0;
  for (const auto& [title, expr] : DashboardQueries(dashboard_)) {
    rules += "      - record: dashboard_query_" + std::to_string(++n) + "\n";
    rules += "        expr: " + Json(WithoutGrafanaVariables(expr)).dump() + "\n";  // a JSON string is YAML
  }
  const std::string path = "/etc/orvan-exporter/dashboard-queries.yml";
  ASSERT_TRUE(testsupport::WriteFile(path, rules));
  testsupport::Process promtool("/usr/bin/promtool", {"check", "rules", path});
  auto status = promtool.Wait();
  EXPECT_EQ(status.code, 0) << promtool.Stdout() << promtool.Stderr() << "\n" << rules;
  EXPECT_NE(promtool.Stdout().find("SUCCESS: " + std::to_string(n) + " rules found"), std::string::npos)
      << promtool.Stdout();
}

}  // namespace
}  // namespace deploytest
