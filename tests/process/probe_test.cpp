// "/probe?target=HOST:PORT" as a client and an operator see it: off until
// `probe_targets` names the servers it may collect from, refusing every other
// target and every malformed one without a connection, collecting from an
// allowed one as the metrics path collects from the address file's, and
// limited by the same bucket as the metrics path.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using http::testing::Get;
using testsupport::FakeZookeeper;
using testsupport::Process;
using testsupport::ZkAnswer;

// Sends HTTP requests to a running service and checks the replies, while a scripted ZooKeeper on
// the same network records which connections and commands reach it. SetUp prepares that fake,
// Start writes the configuration and launches the service, and Stop ends it and checks a clean
// exit. The configuration is written before launch, so changing it takes a Stop and a new Start.
// Every run listens on port 8080, so one service has to be gone before the next starts. Tests of
// refused targets also require that the fake accepted nothing.
const char* kConfig = "/etc/orvan-exporter/quorumscope.yaml";
// The content type of a metrics reply when the request has no Accept header.
const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

class ProbeTest : public ::testing::Test {
 protected:
  // The fake listens in the sandbox's network, where the service runs, so
  // that a connection the service made would reach it.
  void SetUp() override {
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    fake_ = std::make_unique<FakeZookeeper>();
    // Fields are separated by tabs as in a real mntr reply; the state and the count of 9 reappear
    // in the metrics checked below.
    fake_->Answer("mntr", ZkAnswer::Reply("zk_server_state\tfollower\nzk_znode_count\t9\n"));
    // A collection sends srst after mntr, so the fake needs an answer for both.
    fake_->Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
  }

  // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // that returns one. The caller owns the process and passes it to Stop when done.
  std::unique_ptr<Process> Start(const std::string& config, std::vector<std::string> args = {}) {
    EXPECT_TRUE(testsupport::WriteFile(kConfig, config));
    auto p = std::make_unique<Process>(QS_BINARY, args);
    EXPECT_TRUE(http::testing::WaitForListener(8080)) << p->Stderr();
    return p;
  }
  // Waiting for the exit also frees port 8080 for another Start in the same test.
  static void Stop(Process& p) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait().code, 0) << p.Stderr();
  }
  // The configuration that allows the fake and a pattern of names.
  std::string Allowing() const {
    return "zookeeper_uri: 127.0.0.1:1\nprobe_targets:\n  - " + fake_->address() + "\n  - zk*.example.com:2181\n";
  }

  // Googletest builds a new fixture for each test, so the counts of connections and commands start
  // from zero every time.
  std::unique_ptr<FakeZookeeper> fake_;
};

TEST_F(ProbeTest, IsOffUntilTheConfigurationNamesTargets) {
  // An address that could be probed, no target at all, and a malformed target: while probing is
  // off, all three must get the same answer.
  const std::vector<std::string> paths = {"/probe?target=" + fake_->address(), "/probe", "/probe?target=x"};
  // Without the key there is no such path: every path no route takes gets
  // the landing page's 404, as it always did.
  {
    // The inner block ends this service before the second one, with the empty list, takes the same
    // port.
    auto p = Start("zookeeper_uri: 127.0.0.1:1\n");
    for (const std::string& path : paths) {
      auto r = Get(8080, path);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 404) << path;
      EXPECT_EQ(r->body, "404 page not found\n") << path;
    }
    Stop(*p);
  }
  // An empty list says how to turn probing on.
  auto p = Start("zookeeper_uri: 127.0.0.1:1\nprobe_targets: []\n");
  for (const std::string& path : paths) {
    auto r = Get(8080, path);
    ASSERT_TRUE(r) << path;
    // Being off is decided before the target is looked at: the missing and the malformed target
    // get 403 here, not the 400 they get once probing is on.
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(r->body,
              "probing is off: list the ZooKeeper servers it may collect from under probe_targets in the "
              "configuration file (for instance probe_targets: [\"zk*.example.com:2181\"]) and restart the "
              "service\n");
  }
  // The metrics path is as it was.
  EXPECT_EQ(Get(8080, "/metrics")->body, "# HELP zookeeper_up Exporter successful\n# TYPE zookeeper_up gauge\nzookeeper_up 0\n");
  Stop(*p);
  // Covers both runs, since the same fake lives through the whole test.
  EXPECT_EQ(fake_->Accepted(), 0);
}

TEST_F(ProbeTest, RefusesOtherAndMalformedTargetsWithoutAConnection) {
  auto p = Start(Allowing());
  // A well-formed target that matches no entry gets 403, and one that cannot be read as HOST:PORT
  // gets 400. Escapes are decoded before the check, so %2F is reported as a slash and + as a
  // space. Syntax is checked before the patterns: zk1%00.example.com:2181 would otherwise fit
  // zk*.example.com:2181, and the pattern's own text sent as a target is refused for its asterisk.
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"target=127.0.0.1:1", 403, "target \"127.0.0.1:1\" is not in probe_targets\n"},
      {"target=" + std::string("127.0.0.2:") + std::to_string(fake_->port()), 403,
       "target \"127.0.0.2:" + std::to_string(fake_->port()) + "\" is not in probe_targets\n"},
      {"target=zk1.example.org:2181", 403, "target \"zk1.example.org:2181\" is not in probe_targets\n"},
      {"target=zk1.example.com:2182", 403, "target \"zk1.example.com:2182\" is not in probe_targets\n"},
      {"", 400, "missing target: ask for /probe?target=HOST:PORT\n"},
      {"other=1", 400, "missing target: ask for /probe?target=HOST:PORT\n"},
      {"target=a:1&target=b:1", 400, "target is given more than once: name one HOST:PORT\n"},
      {"target=", 400, "invalid target \"\": it is empty\n"},
      {"target=zk1", 400, "invalid target \"zk1\": it has no port (host:port)\n"},
      {"target=zk1:", 400, "invalid target \"zk1:\": it has no port\n"},
      {"target=:2181", 400, "invalid target \":2181\": it has no host\n"},
      {"target=zk1:70000", 400, "invalid target \"zk1:70000\": its port \"70000\" is not between 1 and 65535\n"},
      {"target=zk1:0", 400, "invalid target \"zk1:0\": its port \"0\" is not between 1 and 65535\n"},
      {"target=zk1:http", 400, "invalid target \"zk1:http\": its port \"http\" is not a number\n"},
      {"target=%5B::1%5D:2181", 400, "invalid target \"[::1]:2181\": an IPv6 address cannot be probed\n"},
      {"target=zk1%2Fx:2181", 400,
       "invalid target \"zk1/x:2181\": its host may hold only letters, digits, \".\" and \"-\", not \"/\"\n"},
      {"target=u@127.0.0.1:2181", 400,
       "invalid target \"u@127.0.0.1:2181\": its host may hold only letters, digits, \".\" and \"-\", not \"@\"\n"},
      {"target=zk1%00.example.com:2181", 400,
       "invalid target \"zk1\\x00.example.com:2181\": its host may hold only letters, digits, \".\" and \"-\", not "
       "\"\\x00\"\n"},
      {"target=zk1%0A.example.com:2181", 400,
       "invalid target \"zk1\\n.example.com:2181\": its host may hold only letters, digits, \".\" and \"-\", not "
       "\"\\n\"\n"},
      {"target=zk1+x:2181", 400,
       "invalid target \"zk1 x:2181\": its host may hold only letters, digits, \".\" and \"-\", not \" \"\n"},
      {"target=zk*.example.com:2181", 400,
       "invalid target \"zk*.example.com:2181\": its host may hold only letters, digits, \".\" and \"-\", not "
       "\"*\"\n"},
      {"target=%zz", 400, "invalid escape \"%zz\" in the query\n"},
  };
  // The body is compared in full, so control characters in a target must come back escaped, such
  // as \x00 and \n, and not as raw bytes.
  for (const auto& c : cases) {
    auto r = Get(8080, "/probe?" + c.query);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, c.status) << c.query;
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8") << c.query;
    EXPECT_EQ(r->body, c.body) << c.query;
  }
  // Read after all the cases, so one connection caused by any of them fails the test.
  EXPECT_EQ(fake_->Accepted(), 0);
  Stop(*p);
}

TEST_F(ProbeTest, CollectsFromAnAllowedTargetAsTheMetricsPathDoes) {
  auto p = Start(Allowing());
  auto r = Get(8080, "/probe?target=" + fake_->address());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->headers["content-type"], kTextFormat);
  // The leading newline ties the match to the start of a line, so the HELP and TYPE lines cannot
  // satisfy it.
  EXPECT_NE(r->body.find("\nzookeeper_up 1\n"), std::string::npos) << r->body;
  // The state is carried twice, as the label follower and as the value 3.
  EXPECT_NE(r->body.find("\nzookeeper_server_state{state=\"follower\"} 3\n"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("\nzookeeper_znode_count 9\n"), std::string::npos) << r->body;
  // Has to come before the next probes, which would add their own commands to this exact list.
  EXPECT_EQ(fake_->Received(), (std::vector<std::string>{"mntr", "srst"}));

  // The negotiated format and encoding, as on the metrics path.
  auto gz = Get(8080, "/probe?target=" + fake_->address(), "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->status, 200);
  EXPECT_EQ(gz->headers["content-encoding"], "gzip");
  auto proto = Get(8080, "/probe?target=" + fake_->address(),
                   "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                   "encoding=delimited\r\n");
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->status, 200);
  EXPECT_NE(proto->headers["content-type"].find("application/vnd.google.protobuf"), std::string::npos);

  // A target that does not answer is zookeeper_up 0 with status 200.
  testsupport::RefusingPort refusing;
  ASSERT_TRUE(testsupport::WriteFile(kConfig, "probe_targets: ['127.0.0.*:*']\n"));
  Stop(*p);
  // The pattern accepts any port on 127.0.0.*, which is needed because the refusing port is not
  // known in advance. It takes effect only through this restart.
  p = Start("probe_targets: ['127.0.0.*:*']\n");
  auto down = Get(8080, "/probe?target=" + refusing.address());
  ASSERT_TRUE(down);
  // The probe itself worked, so the failure is told by the metric and not by the HTTP status.
  EXPECT_EQ(down->status, 200);
  EXPECT_EQ(down->body, "# HELP zookeeper_up Exporter successful\n# TYPE zookeeper_up gauge\nzookeeper_up 0\n");
  Stop(*p);
}

TEST_F(ProbeTest, DrawsFromTheMetricsPathsRateLimit) {
  // Three tokens and an interval of an hour: the bucket does not refill while the test runs.
  // Probe, metrics and probe use up the three, so the fourth request gets 429 whichever path it
  // asks for.
  auto p = Start(Allowing(), {"--use_ratelimit", "--rate_limit_size", "3", "--rate_limit_interval", "1h"});
  const std::string probe = "/probe?target=" + fake_->address();
  EXPECT_EQ(Get(8080, probe)->status, 200);
  EXPECT_EQ(Get(8080, "/metrics")->status, 200);
  EXPECT_EQ(Get(8080, probe)->status, 200);
  auto limited = Get(8080, probe);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->body, "rate limited");
  // The metrics path is refused as well, although it was asked only once before: the bucket is
  // shared.
  EXPECT_EQ(Get(8080, "/metrics")->status, 429);
  // Each command uses its own connection, so 2 probes of 2 commands make 4. The limited probe adds
  // none, and the metrics request goes to another address.
  EXPECT_EQ(fake_->Accepted(), 4);  // two probes, each mntr and srst
  // Refusals cost no token and still answer.
  EXPECT_EQ(Get(8080, "/probe?target=zk1")->status, 400);
  Stop(*p);
}

// Entries of probe_targets are parsed at start, and a bad one ends the program with status 1 and
// the reason as its last line. The third case has a valid entry but puts the metrics path on
// /probe, where the two would collide.
TEST_F(ProbeTest, BadTargetPatternsStopTheStart) {
  struct Case {
    const char* config;
    const char* error;
  } cases[] = {
      {"probe_targets: [zk1]\n", "invalid probe_targets entry \"zk1\": it has no port (host:port)"},
      {"probe_targets: ['zk1:x']\n", "invalid probe_targets entry \"zk1:x\": its port \"x\" is not a number"},
      {"probe_targets: ['zk1:2181']\nmetricsPath: /probe\n",
       "invalid metrics path \"/probe\": probe_targets turns on /probe there"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testsupport::WriteFile(kConfig, c.config));
    Process p(QS_BINARY, {});
    EXPECT_EQ(p.Wait().code, 1) << c.config;
    const std::string last = testsupport::Lines(p.Stderr()).back();
    EXPECT_EQ(last, c.error) << p.Stderr();
  }
  // Off, a metrics path of /probe keeps it, as it always did.
  auto p = Start("metricsPath: /probe\n");
  // The metrics content type shows that the metrics path answered and paid no heed to the target
  // in the query.
  EXPECT_EQ(Get(8080, "/probe?target=zk1:2181")->headers["content-type"], kTextFormat);
  Stop(*p);
}

}  // namespace
