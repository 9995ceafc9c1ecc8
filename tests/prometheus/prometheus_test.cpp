// The service scraped by a real Prometheus 2.42 every second, against a real
// standalone ZooKeeper 3.8, all in one sandbox: what Prometheus ingests in
// the text exposition and, with its native-histograms feature, in the
// delimited protobuf form; and a ZooKeeper that goes away and comes back
// while the target stays up, with the operator's alerting rules loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "tests/prometheus/prometheus_server.h"
#include "tests/prometheus/scrape_relay.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace promtest {
namespace {

double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using namespace std::chrono_literals;
using zktest::ServedFamilies;

constexpr const char* kServicePort = "8080";
constexpr const char* kFamiliesQuery = R"(count by (__name__) ({__name__=~"zookeeper_.+"}))";

class PrometheusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (error_.empty()) zookeeper_ = zktest::StartStandalone("mntr,srst,srvr", &error_);
  }
  static void TearDownTestSuite() { zookeeper_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(zookeeper_) << error_;
    zktest::WriteZookeeperAddress(zookeeper_->address());
    service_ = std::make_unique<zktest::Service>();
    ASSERT_TRUE(service_->ok()) << service_->Stderr();
  }
  void TearDown() override {
    if (HasFailure() && prometheus_) std::cerr << prometheus_->Log();
    if (HasFailure() && zookeeper_) std::cerr << zookeeper_->Log();
    prometheus_.reset();
    service_.reset();
  }

  // Starts Prometheus and waits until it serves its API.
  void StartPrometheus(const PrometheusServer::Options& options) {
    prometheus_ = std::make_unique<PrometheusServer>(options);
    ASSERT_TRUE(prometheus_->WaitReady()) << "Prometheus did not become ready";
  }

  // How many zookeeper_* families Prometheus holds a current sample of.
  size_t FamiliesIngested() {
    auto result = prometheus_->Query(kFamiliesQuery);
    return result && result->is_array() ? result->size() : 0;
  }
  bool WaitForValue(const std::string& expr, double value, std::chrono::milliseconds timeout = 20s) {
    return PrometheusServer::WaitUntil([&] { return prometheus_->Scalar(expr) == value; }, timeout);
  }

  // The one active target, as /api/v1/targets shows it.
  Json Target() {
    auto targets = prometheus_->Api("/api/v1/targets?state=active");
    if (!targets || (*targets)["activeTargets"].size() != 1) {
      ADD_FAILURE() << "not one active target: " << (targets ? targets->dump() : "no answer");
      return Json::object();
    }
    return (*targets)["activeTargets"][0];
  }

  static inline std::unique_ptr<zktest::ZookeeperServer> zookeeper_;
  static inline std::string error_;
  std::unique_ptr<zktest::Service> service_;
  std::unique_ptr<PrometheusServer> prometheus_;
};

// Prometheus's metadata names the text exposition's "untyped" "unknown".
std::string MetadataType(const std::string& exposition_type) {
  return exposition_type == "untyped" ? "unknown" : exposition_type;
}

TEST_F(PrometheusTest, IngestsEveryFamilyInTheNegotiatedFormat) {
  const std::map<std::string, std::string> help = service_->Scrape().helps;
  ASSERT_EQ(help.size(), 18u);

  const struct {
    const char* name;
    std::vector<std::string> features;
    const char* first_accepted;  // the scraper's first media range
    const char* content_type;    // what the service answers
  } cases[] = {
      {"text", {}, "application/openmetrics-text;version=1.0.0,",
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {"protobuf", {"native-histograms"},
       "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited,",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
       "escaping=underscores"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrapeRelay relay(8080);
    ASSERT_TRUE(relay.ok());
    PrometheusServer::Options options;
    options.targets = {relay.address()};
    options.features = c.features;
    ASSERT_NO_FATAL_FAILURE(StartPrometheus(options));

    ASSERT_TRUE(PrometheusServer::WaitUntil([&] { return FamiliesIngested() == 18; }, 20s))
        << "ingested: " << prometheus_->Query(kFamiliesQuery).value_or(Json()).dump();
    EXPECT_EQ(prometheus_->Scalar("zookeeper_up"), 1);
    EXPECT_EQ(prometheus_->Scalar(R"(zookeeper_server_state{state="standalone"})"), 1);
    EXPECT_EQ(prometheus_->Scalar(R"(count(zookeeper_server_state))"), 1);  // no other state label
    EXPECT_GE(prometheus_->Scalar("zookeeper_znode_count").value_or(0), 4);
    EXPECT_GT(prometheus_->Scalar("zookeeper_max_file_descriptor_count").value_or(0), 0);

    auto metadata = prometheus_->Api("/api/v1/metadata");
    ASSERT_TRUE(metadata);
    std::map<std::string, std::string> types;
    for (const auto& [name, entries] : metadata->items()) {
      ASSERT_EQ(entries.size(), 1u) << name << ": " << entries.dump();
      types[name] = entries[0].value("type", "");
      EXPECT_EQ(entries[0].value("help", ""), help.count(name) ? help.at(name) : "") << name;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, type] : ServedFamilies()) expected[name] = MetadataType(type);
    EXPECT_EQ(types, expected);

    Json target = Target();
    EXPECT_EQ(target.value("health", ""), "up") << target.dump();
    EXPECT_EQ(target.value("lastError", "?"), "") << target.dump();
    EXPECT_EQ(target["labels"].value("job", ""), "zookeeper") << target.dump();

    // What was asked for and what came back, scrape by scrape.
    PrometheusServer::WaitUntil([&] { return relay.Responses().size() >= 2; }, 5s);
    auto requests = relay.Requests();
    auto responses = relay.Responses();
    ASSERT_GE(requests.size(), 2u);
    ASSERT_GE(responses.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_TRUE(r.Field("accept").starts_with(c.first_accepted)) << r.Field("accept");
      EXPECT_NE(r.Field("accept-encoding").find("gzip"), std::string::npos) << r.Field("accept-encoding");
    }
    for (const auto& r : responses) {
      EXPECT_EQ(r.first_line, "HTTP/1.1 200 OK");
      EXPECT_EQ(r.Field("content-type"), c.content_type);
      EXPECT_EQ(r.Field("content-encoding"), "gzip");
    }
    prometheus_.reset();
  }
}

// One service, the three members of a real ensemble: Prometheus scrapes
// each through /probe with the README's relabelling, and every member's
// series carry its address as their instance.
TEST_F(PrometheusTest, ScrapesSeveralServersThroughTheProbePath) {
  std::string error;
  auto ensemble = zktest::ZookeeperEnsemble::Start(&error);
  ASSERT_TRUE(ensemble) << error;
  service_.reset();
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml",
                                     "zookeeper_uri: " + zookeeper_->address() + "\nprobe_targets: ['127.0.0.1:*']\n"));
  service_ = std::make_unique<zktest::Service>();
  ASSERT_TRUE(service_->ok()) << service_->Stderr();

  std::map<std::string, std::string> states;
  std::string leader;
  for (const auto& member : ensemble->members()) {
    states[member->address()] = member->Mode();
    if (member->Mode() == "leader") leader = member->address();
  }
  PrometheusServer::Options options;
  options.job = "zookeeper_probe";
  for (const auto& [address, state] : states) options.targets.push_back(address);
  options.job_keys = std::string(
                         "    metrics_path: /probe\n"
                         "    relabel_configs:\n"
                         "      - source_labels: [__address__]\n"
                         "        target_label: __param_target\n"
                         "      - source_labels: [__param_target]\n"
                         "        target_label: instance\n"
                         "      - target_label: __address__\n"
                         "        replacement: 127.0.0.1:") +
                     kServicePort + "\n";
  ASSERT_NO_FATAL_FAILURE(StartPrometheus(options));

  ASSERT_TRUE(WaitForValue("count(zookeeper_up == 1)", 3)) << prometheus_->Query("zookeeper_up").value_or(Json()).dump();
  for (const auto& [address, state] : states) {
    SCOPED_TRACE(address);
    EXPECT_EQ(prometheus_->Scalar(R"(zookeeper_up{job="zookeeper_probe",instance=")" + address + R"("})"), 1);
    EXPECT_EQ(prometheus_->Scalar(R"(count(zookeeper_server_state{instance=")" + address + R"("}))"), 1);
    EXPECT_TRUE(prometheus_->Scalar(R"(zookeeper_server_state{instance=")" + address + R"(",state=")" + state + R"("})"))
        << state;
  }
  EXPECT_EQ(prometheus_->Scalar(R"(zookeeper_followers{instance=")" + leader + R"("})"), 2);

  auto targets = prometheus_->Api("/api/v1/targets?state=active");
  ASSERT_TRUE(targets);
  ASSERT_EQ((*targets)["activeTargets"].size(), 3u) << targets->dump();
  for (const auto& t : (*targets)["activeTargets"]) {
    EXPECT_EQ(t.value("health", ""), "up") << t.dump();
    const std::string instance = t["labels"].value("instance", "");
    EXPECT_EQ(states.count(instance), 1u) << t.dump();
    EXPECT_TRUE(t.value("scrapeUrl", "").starts_with(std::string("http://127.0.0.1:") + kServicePort + "/probe?target="))
        << t.dump();
  }
}

// ZooKeeper stops and starts again on the same port while Prometheus scrapes:
// zookeeper_up goes to 0, the other families leave, the unreachable alert
// becomes pending, and all comes back; the target itself never goes down.
TEST_F(PrometheusTest, ZookeeperGoingAwayShowsAsUpZeroWhileTheTargetStaysUp) {
  PrometheusServer::Options options;
  options.targets = {std::string("127.0.0.1:") + kServicePort};
  options.rule_files = {QS_ALERT_RULES};
  ASSERT_NO_FATAL_FAILURE(StartPrometheus(options));
  ASSERT_TRUE(WaitForValue("zookeeper_up", 1)) << "zookeeper_up never 1";
  const auto start = std::chrono::steady_clock::now();

  // Killed, not stopped: a JVM shutting down can hold an accepted connection
  // unanswered for longer than the scrape timeout of 1 s, and that scrape
  // would then count as the target's failure.
  const uint16_t port = zookeeper_->port();
  zookeeper_->Stop(/*abrupt=*/true);
  zookeeper_.reset();
  ASSERT_TRUE(WaitForValue("zookeeper_up", 0)) << "zookeeper_up never 0";
  EXPECT_EQ(FamiliesIngested(), 1u) << "the other families stay without ZooKeeper";
  EXPECT_EQ(prometheus_->Scalar(R"(up{job="zookeeper"})"), 1);
  std::set<std::string> active;
  PrometheusServer::WaitUntil(
      [&] {
        active.clear();
        auto alerts = prometheus_->Api("/api/v1/alerts");
        if (alerts) {
          for (const auto& a : (*alerts)["alerts"]) active.insert(a["labels"].value("alertname", ""));
        }
        return active.count("ZooKeeperUnreachable") == 1;
      },
      10s);
  EXPECT_EQ(active, std::set<std::string>{"ZooKeeperUnreachable"});

  // While the new JVM starts, its port may take a connection and answer it
  // only when the server runs, and its first "mntr" (cold classes) can take
  // longer than the scrape timeout of 1 s on a busy machine: the scrapes of
  // that time, up to a first "mntr" of our own, are left out of the check of
  // the target below.
  auto same_port = zktest::ZookeeperServer::Options::Standalone("mntr,srst,srvr");
  same_port.port = port;
  const double restart_began = EpochSeconds();
  zookeeper_ = std::make_unique<zktest::ZookeeperServer>(same_port);
  std::string error;
  ASSERT_TRUE(zookeeper_->WaitForMode("standalone", 60s, &error)) << error << zookeeper_->Log();
  ASSERT_TRUE(zktest::FourLetterWord(port, "mntr", 10s)) << zookeeper_->Log();
  const double serving_since = EpochSeconds();
  ASSERT_TRUE(WaitForValue("zookeeper_up", 1)) << "zookeeper_up never 1 again";
  EXPECT_TRUE(PrometheusServer::WaitUntil([&] { return FamiliesIngested() == 18; }, 10s));

  // Every sample since the start: the target was up at each scrape, and
  // zookeeper_up went 1, then 0, then 1.
  const auto window = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start) + 2s;
  const std::string range = "[" + std::to_string(window.count()) + "s]";
  // The values in time order, but for those taken between `skip_from` and
  // `skip_to` (seconds since the epoch, with a second's slack at the end).
  auto values = [&](const std::string& selector, double skip_from = 0, double skip_to = 0) {
    std::string series;
    auto result = prometheus_->Query(selector + range);
    if (result && result->size() == 1) {
      for (const auto& v : (*result)[0]["values"]) {
        const double at = v[0].get<double>();
        if (at < skip_from || at > skip_to + 1) series += v[1].get<std::string>();
      }
    }
    return series;
  };
  const std::string every_up = values(R"(up{job="zookeeper"})");
  EXPECT_GE(every_up.size(), static_cast<size_t>(window.count()) - 3) << every_up;
  const std::string up = values(R"(up{job="zookeeper"})", restart_began, serving_since);
  EXPECT_EQ(up.find_first_not_of('1'), std::string::npos)
      << up << " (every sample: " << every_up << "; ZooKeeper restarted at " << std::fixed << restart_began
      << ", served from " << serving_since << "; "
      << prometheus_->Query(R"(up{job="zookeeper"})" + range).value_or(Json()).dump()
      << ")";
  std::string zookeeper_up = values("zookeeper_up");
  EXPECT_TRUE(std::regex_match(zookeeper_up, std::regex("1+0+1+"))) << zookeeper_up;

  Json target = Target();
  EXPECT_EQ(target.value("health", ""), "up") << target.dump();
  auto rules = prometheus_->Api("/api/v1/rules");
  ASSERT_TRUE(rules);
  for (const auto& group : (*rules)["groups"]) {
    for (const auto& rule : group["rules"]) EXPECT_EQ(rule.value("health", ""), "ok") << rule.dump();
  }
}

}  // namespace
}  // namespace promtest
