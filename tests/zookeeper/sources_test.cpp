// The service's sources against real ZooKeeper 3.8 servers: one as it
// ships (only "srvr" allowed) with its AdminServer on, one the same without
// an AdminServer, and one with the whitelist open and its AdminServer on.
// "auto" collects from the AdminServer, or from "srvr" when there is none;
// the AdminServer's figures are those of "mntr"; "stat_reset" resets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace zktest {
namespace {

const char* kConfig = "/etc/orvan-exporter/sources.yaml";

class SourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (!error_.empty()) return;
    const auto ports = FreeLoopbackPorts(2);
    shipped_admin_port_ = ports[0];
    open_admin_port_ = ports[1];
    ZookeeperServer::Options shipped = ZookeeperServer::Options::Standalone("srvr");
    shipped.admin_port = shipped_admin_port_;
    ZookeeperServer::Options open = ZookeeperServer::Options::Standalone("mntr,srst,srvr");
    open.admin_port = open_admin_port_;
    // The JVMs start side by side; then each is waited for.
    shipped_ = std::make_unique<ZookeeperServer>(shipped);
    shipped_without_admin_ = std::make_unique<ZookeeperServer>(ZookeeperServer::Options::Standalone("srvr"));
    open_ = std::make_unique<ZookeeperServer>(open);
    for (auto* s : {&shipped_, &shipped_without_admin_, &open_}) {
      if (!(*s)->WaitForMode("standalone", std::chrono::seconds(60), &error_)) {
        error_ += "\n" + (*s)->Log();
        TearDownTestSuite();
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    shipped_.reset();
    shipped_without_admin_.reset();
    open_.reset();
  }

  void SetUp() override { ASSERT_TRUE(shipped_ && shipped_without_admin_ && open_) << error_; }
  void TearDown() override {
    if (!HasFailure()) return;
    for (auto* s : {shipped_.get(), shipped_without_admin_.get(), open_.get()}) {
      if (s) std::cerr << s->Log();
    }
    std::cerr << testsupport::ReadFile(kServiceLog);
  }

  // A service reading `source` and `admin_url` from its configuration file,
  // pointed at `server`.
  static std::unique_ptr<Service> StartService(const ZookeeperServer& server, const std::string& source,
                                               const std::string& admin_url) {
    WriteZookeeperAddress(server.address());
    EXPECT_TRUE(testsupport::WriteFile(kConfig, "source: " + source + "\nadmin_url: " + admin_url + "\n"));
    auto service = std::make_unique<Service>(std::vector<std::string>{"-c", kConfig});
    EXPECT_TRUE(service->ok()) << service->Stderr();
    return service;
  }

  static std::string AdminUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/commands"; }

  static inline std::unique_ptr<ZookeeperServer> shipped_, shipped_without_admin_, open_;
  static inline uint16_t shipped_admin_port_ = 0, open_admin_port_ = 0;
  static inline std::string error_;
};

TEST_F(SourcesTest, AutoCollectsFromTheAdminServerOfAServerAsItShipsAndItsResetResets) {
  constexpr int kBurst = 10;
  for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(shipped_->port(), "srvr")) << i;
  ASSERT_GE(ReceivedSinceReset(*shipped_), kBurst);

  auto service = StartService(*shipped_, "auto", AdminUrl(shipped_admin_port_));
  Exposition e = service->Scrape();
  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_source{source="admin"})"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_server_state{state="standalone"})"), 1);
  EXPECT_EQ(e.types.size(), 19u);
  // stat_reset reset the counts: only this srvr since.
  EXPECT_LE(ReceivedSinceReset(*shipped_), 2);
}

// One server, read through mntr and through its AdminServer: the same
// families, and the same values wherever they cannot change between the two.
TEST_F(SourcesTest, TheAdminServerServesWhatMntrServes) {
  Exposition by_mntr, by_admin;
  {
    auto service = StartService(*open_, "four-letter words", "");
    by_mntr = service->Scrape();
  }
  {
    auto service = StartService(*open_, "admin", AdminUrl(open_admin_port_));
    by_admin = service->Scrape();
  }
  std::set<std::string> admin_families = by_admin.Families();
  EXPECT_EQ(admin_families.erase("zookeeper_source"), 1u);
  EXPECT_EQ(admin_families, by_mntr.Families());
  EXPECT_EQ(by_mntr.types.size(), 18u);
  for (const char* sample : {R"(zookeeper_server_state{state="standalone"})", "zookeeper_znode_count",
                             "zookeeper_ephemerals_count", "zookeeper_watch_count", "zookeeper_approximate_data_size",
                             "zookeeper_max_file_descriptor_count", "zookeeper_followers",
                             "zookeeper_synced_followers", "zookeeper_pending_syncs", "zookeeper_up"}) {
    EXPECT_EQ(by_admin.Value(sample), by_mntr.Value(sample)) << sample;
  }
}

TEST_F(SourcesTest, AutoFallsBackToSrvrWithoutAnAdminServer) {
  testsupport::RefusingPort no_admin;
  auto service = StartService(*shipped_without_admin_, "auto", "http://" + no_admin.address() + "/commands");
  Exposition e = service->Scrape();
  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_source{source="srvr"})"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_server_state{state="standalone"})"), 1);
  EXPECT_EQ(e.Families(), (std::set<std::string>{
                              "zookeeper_up", "zookeeper_avg_latency", "zookeeper_max_latency",
                              "zookeeper_min_latency", "zookeeper_packets_received", "zookeeper_packets_sent",
                              "zookeeper_num_alive_connections", "zookeeper_outstanding_requests",
                              "zookeeper_server_state", "zookeeper_znode_count", "zookeeper_source"}));
  EXPECT_EQ(e.Value("zookeeper_znode_count"), 5);
}

// With the reset off, scrapes through either source only read: the counts
// run on.
TEST_F(SourcesTest, WithTheResetOffTheCountsRunOn) {
  for (const std::string source : {"four-letter words", "admin"}) {
    constexpr int kBurst = 10;
    for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(open_->port(), "srvr")) << i;
    const double before = ReceivedSinceReset(*open_);
    ASSERT_GE(before, kBurst);
    WriteZookeeperAddress(open_->address());
    ASSERT_TRUE(testsupport::WriteFile(kConfig, "source: " + source + "\nadmin_url: " + AdminUrl(open_admin_port_) +
                                                    "\nreset_statistics: false\n"));
    Service service({"-c", kConfig});
    ASSERT_TRUE(service.ok()) << service.Stderr();
    for (int i = 0; i < 3; i++) EXPECT_EQ(service.Scrape().Value("zookeeper_up"), 1) << source;
    EXPECT_GT(ReceivedSinceReset(*open_), before) << source;
    // Leave the server reset for the next test.
    ASSERT_TRUE(FourLetterWord(open_->port(), "srst"));
  }
}

// Every key of a live 3.8 reply has a type (the one untyped family is the
// fixed zookeeper_server_state), and "mntr" and the AdminServer yield the
// same families.
TEST_F(SourcesTest, AllKeysFromMntrAndFromTheAdminServerAgree) {
  std::map<std::string, std::string> by_source[2];
  int i = 0;
  for (const std::string source : {"four-letter words", "admin"}) {
    WriteZookeeperAddress(open_->address());
    ASSERT_TRUE(testsupport::WriteFile(kConfig, "source: " + source + "\nadmin_url: " + AdminUrl(open_admin_port_) +
                                                    "\nall_keys: true\n"));
    Service service({"-c", kConfig});
    ASSERT_TRUE(service.ok()) << service.Stderr();
    Exposition e = service.Scrape();
    EXPECT_EQ(e.Value("zookeeper_up"), 1) << source;
    EXPECT_GT(e.types.size(), 200u) << source;
    for (const auto& [family, type] : e.types) {
      EXPECT_TRUE(type != "untyped" || family == "zookeeper_server_state") << source << ": " << family;
    }
    EXPECT_EQ(e.types["zookeeper_readlatency"], "summary") << source;
    EXPECT_TRUE(e.samples.count("zookeeper_readlatency_count")) << source;
    EXPECT_EQ(e.types["zookeeper_bytes_received_total"], "counter") << source;
    e.types.erase("zookeeper_source");
    by_source[i++] = e.types;
  }
  EXPECT_EQ(by_source[0], by_source[1]);
}

TEST_F(SourcesTest, TheDefaultSourceStillReportsTheRefusal) {
  auto service = StartService(*shipped_, "four-letter words", "");
  Exposition e = service->Scrape();
  EXPECT_EQ(e.samples, (std::map<std::string, std::string>{{"zookeeper_up", "0"}}));
}

}  // namespace
}  // namespace zktest
