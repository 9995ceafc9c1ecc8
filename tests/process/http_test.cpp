// The service's routes, rate limit and ZooKeeper address as a client and an
// operator see them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using http::testing::Get;
using testsupport::Process;

const char* kLogFile = "/var/log/exporter.log";

// A folder of this test process's own for a copy of the program without its
// modules: ctest runs the cases as processes side by side, which must not
// share one.
std::string BareProgramFolder() {
  return (std::filesystem::path(::testing::TempDir()) / ("bare-program-" + std::to_string(::getpid())))
      .lexically_normal();
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }

  // Starts the service and waits until it listens on 8080.
  std::unique_ptr<Process> Start(std::vector<std::string> args = {}) {
    auto p = std::make_unique<Process>(QS_BINARY, args);
    EXPECT_TRUE(http::testing::WaitForListener(8080)) << p->Stderr();
    return p;
  }
  static void Stop(Process& p) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait().code, 0) << p.Stderr();
  }
};

TEST_F(HttpTest, AnswersEveryRoute) {
  auto p = Start();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* content_type;
    const char* body;  // nullptr: not compared
    const char* location;
  } cases[] = {
      {"GET", "/healthz", 200, "application/json", "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n", ""},
      {"POST", "/healthz", 200, "application/json", nullptr, ""},
      {"GET", "/", 200, "text/html; charset=UTF-8", nullptr, ""},
      {"GET", "/?anything", 200, "text/html; charset=UTF-8", nullptr, ""},
      {"GET", "/favicon.ico", 200, "image/x-icon", nullptr, ""},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/healthz/", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "//healthz", 301, "text/html; charset=utf-8", nullptr, "/healthz"},
      {"GET", "/x/../metrics?a=b", 301, "text/html; charset=utf-8", nullptr, "/metrics?a=b"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores",
       "# HELP zookeeper_up Exporter successful\n# TYPE zookeeper_up gauge\nzookeeper_up 0\n", ""},
  };
  for (const auto& c : cases) {
    auto r = Get(8080, c.target, "", c.method);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->headers["content-type"], c.content_type) << c.target;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
    EXPECT_EQ(r->headers["location"], c.location) << c.target;
  }
  auto icon = Get(8080, "/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->body.size(), 4286u);
  EXPECT_EQ(icon->body.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  auto head = Get(8080, "/healthz", "", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["content-length"], "61");
  Stop(*p);
}

TEST_F(HttpTest, RateLimitsTheMetricsPathOnly) {
  auto p = Start({"--use_ratelimit", "--rate_limit_size", "3", "--rate_limit_interval", "1h"});
  for (int i = 0; i < 3; i++) EXPECT_EQ(Get(8080, "/metrics")->status, 200) << i;
  auto limited = Get(8080, "/metrics");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->headers["content-type"], "text/html");
  EXPECT_EQ(limited->body, "rate limited");
  EXPECT_EQ(Get(8080, "/healthz")->status, 200);
  EXPECT_EQ(Get(8080, "/")->status, 200);
  Stop(*p);
  std::string log = testsupport::ReadFile(kLogFile);
  EXPECT_NE(log.find("]:  ratelimit middleware init\n"), std::string::npos) << log;
  EXPECT_NE(log.find("]:  ratelimit middleware init rateLimitInterval: 1h0m0s, rateLimitSize: 3\n\n"),
            std::string::npos)
      << log;
}

TEST_F(HttpTest, ServesWithoutALimitWhenTheLimiterCannotBeBuilt) {
  auto p = Start({"--use_ratelimit", "--rate_limit_interval", "0", "--rate_limit_size", "1"});
  for (int i = 0; i < 3; i++) EXPECT_EQ(Get(8080, "/metrics")->status, 200) << i;
  Stop(*p);
  EXPECT_NE(testsupport::ReadFile(kLogFile).find("]:  ratelimit middleware init error: invalid limit\n"),
            std::string::npos);
}

TEST_F(HttpTest, RefusesAMetricsPathThatClashesOrCannotBeReached) {
  struct Case {
    const char* path;
    const char* why;
  } cases[] = {
      {"\"\"", "it must begin with"},
      {"metrics", "it must begin with"},
      {"/", "it must begin with"},
      {"/healthz", "it must begin with"},
      {"/favicon.ico", "it must begin with"},
      // Paths the router would redirect to their clean form.
      {"//metrics", "redirected to \"/metrics\""},
      {"/m/.", "redirected to \"/m\""},
      {"/x/../m", "redirected to \"/m\""},
      {"/x/../healthz", "redirected to \"/healthz\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", std::string("metricsPath: ") + c.path + "\n"));
    Process p(QS_BINARY, {});
    EXPECT_EQ(p.Wait().code, 1) << c.path;
    const std::string last = testsupport::Lines(p.Stderr()).back();
    EXPECT_NE(last.find("invalid metrics path"), std::string::npos) << p.Stderr();
    EXPECT_NE(last.find(c.why), std::string::npos) << c.path << ": " << last;
  }
}

TEST_F(HttpTest, ReadsTheZookeeperAddressFromTheFixedFileOnEveryScrape) {
  testsupport::FakeZookeeper zk;
  zk.Answer("mntr", testsupport::ZkAnswer::Reply("zk_server_state\tleader\nzk_znode_count\t7\n"));
  zk.Answer("srst", testsupport::ZkAnswer::Reply("Server stats reset.\n"));
  // The configuration option names another file; the address still comes
  // from the fixed one.
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/other.yaml", "zookeeper_uri: 127.0.0.1:1\n"));
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + zk.address() + "\n"));
  auto p = Start({"-c", "/etc/orvan-exporter/other.yaml"});
  auto r = Get(8080, "/metrics");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("zookeeper_up 1\n"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("zookeeper_server_state{state=\"leader\"} 2\n"), std::string::npos);
  EXPECT_NE(r->body.find("zookeeper_znode_count 7\n"), std::string::npos);
  EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst"}));

  // A file without the key empties the address: every scrape fails...
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "port: 8080\n"));
  EXPECT_NE(Get(8080, "/metrics")->body.find("zookeeper_up 0\n"), std::string::npos);
  // ...and a missing file keeps the last address read, the empty one.
  ::unlink("/etc/orvan-exporter/quorumscope.yaml");
  EXPECT_NE(Get(8080, "/metrics")->body.find("zookeeper_up 0\n"), std::string::npos);
  // Once the file names the server again, scrapes succeed.
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + zk.address() + "\n"));
  EXPECT_NE(Get(8080, "/metrics")->body.find("zookeeper_up 1\n"), std::string::npos);
  Stop(*p);
  std::string log = testsupport::ReadFile(kLogFile);
  EXPECT_NE(log.find("]:  Connecting to Zookeeper at \n"), std::string::npos) << log;
  EXPECT_NE(log.find("]:  Error get zookeeper URI open /etc/orvan-exporter/quorumscope.yaml: no such file or directory\n\n"),
            std::string::npos)
      << log;
}

// The protobuf formats come from a module of their own, loaded on the first
// scrape that asks for one: a service asked for text never maps libprotobuf.
// OpenSSL is loaded as TLS is first set up (the TLS tests use it), libzstd by
// the first scrape that asks for zstd.
TEST_F(HttpTest, LoadsTheProtobufModuleOnTheFirstScrapeThatAsksForIt) {
  const std::string protobuf = "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                               "encoding=delimited\r\n";
  auto p = Start();
  const std::string maps = "/proc/" + std::to_string(p->pid()) + "/maps";
  auto text = Get(8080, "/metrics");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->headers["content-type"], "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  // Nor OpenSSL, which only TLS needs.
  const std::string at_first = testsupport::ReadFile(maps);
  for (const char* library : {"libprotobuf", "libssl", "libcrypto", "libsimdjson", "quorumscope-json.so", "libzstd"}) {
    EXPECT_EQ(at_first.find(library), std::string::npos) << library;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The C++ runtime is in the program, and fmt's formatting too: a built
  // service maps no C++ library until a module brings one (sanitizers keep
  // the shared runtime).
  for (const char* library : {"libstdc++", "libfmt", "libgcc_s", "libm.so"}) {
    EXPECT_EQ(at_first.find(library), std::string::npos) << library;
  }
#endif
  auto proto = Get(8080, "/metrics", protobuf);
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->headers["content-type"],
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
            "escaping=underscores");
  // The family zookeeper_up: its length, then its name (field 1).
  EXPECT_EQ(proto->body.substr(1, 14), std::string("\x0a\x0czookeeper_up", 14));
  const std::string mapped = testsupport::ReadFile(maps);
  EXPECT_NE(mapped.find("/quorumscope-protobuf.so"), std::string::npos) << mapped;
  EXPECT_NE(mapped.find("libprotobuf"), std::string::npos);
  // libzstd, with the first scrape that asks for zstd.
  auto zstd = Get(8080, "/metrics", "Accept-Encoding: zstd\r\n");
  ASSERT_TRUE(zstd);
  EXPECT_EQ(zstd->headers["content-encoding"], "zstd");
  EXPECT_NE(testsupport::ReadFile(maps).find("libzstd"), std::string::npos);
  Stop(*p);
  EXPECT_EQ(testsupport::ReadFile(kLogFile).find("protobuf"), std::string::npos);
}

// A program whose module is not beside it says so at the start, and answers
// in text whatever a scrape asks for.
TEST_F(HttpTest, WithoutItsProtobufModuleAnswersInText) {
  const std::string folder = BareProgramFolder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::copy_file(QS_BINARY, folder + "/bin/quorumscope");
  Process p(folder + "/bin/quorumscope", {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  auto r = Get(8080, "/metrics",
               "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited,"
               "text/plain;q=0.5\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers["content-type"], "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_NE(r->body.find("zookeeper_up 0\n"), std::string::npos) << r->body;
  Stop(p);
  std::filesystem::remove_all(folder);
  const std::string log = testsupport::ReadFile(kLogFile);
  EXPECT_NE(log.find("]:  The protobuf formats are not available, scrapes that ask for them are answered in text: " +
                     folder + "/lib/quorumscope/quorumscope-protobuf.so: no such file or directory\n"),
            std::string::npos)
      << log;
  // The four-letter words need no JSON.
  EXPECT_EQ(log.find("AdminServer's answers"), std::string::npos) << log;
}

// Without its JSON module, a program whose source may ask the AdminServer
// says so at the start; each such scrape then fails with the reason.
TEST_F(HttpTest, WithoutItsJsonModuleSaysSoWhenTheSourceNeedsIt) {
  const std::string folder = BareProgramFolder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::copy_file(QS_BINARY, folder + "/bin/quorumscope");
  testsupport::FakeZookeeper zk;  // both the client port and the AdminServer
  zk.Answer("/commands/monitor", testsupport::ZkAnswer::Http(200, R"({"command" : "monitor", "error" : null})"));
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml",
                                     "zookeeper_uri: " + zk.address() + "\nsource: admin\nadmin_url: http://" +
                                         zk.address() + "/commands\n"));
  Process p(folder + "/bin/quorumscope", {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  auto r = Get(8080, "/metrics");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("zookeeper_up 0\n"), std::string::npos) << r->body;
  Stop(p);
  std::filesystem::remove_all(folder);
  const std::string log = testsupport::ReadFile(kLogFile);
  const std::string module = folder + "/lib/quorumscope/quorumscope-json.so";
  EXPECT_NE(log.find("]:  The AdminServer's answers cannot be read, scrapes that need them fail: " + module +
                     ": no such file or directory\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(module + ": cannot open shared object file"), std::string::npos) << log;
}

}  // namespace
