// The service over TLS against a real ZooKeeper 3.8 that requires client
// certificates on its secure client port (TLS 1.2) and serves its
// AdminServer over HTTPS only (TLS 1.3), with certificates made for the run:
// a scrape with the right certificates serves every family and resets over
// TLS; a refused certificate, a missing or foreign client certificate, or a
// wrong name gives zookeeper_up 0 at once, with the reason in the log; and
// the file's `insecure` key alone turns the check off, saying so at start.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/namespace_sandbox.h"
#include "tests/support/test_certificates.h"
#include "tests/zookeeper/real_zookeeper.h"
#include "tests/zookeeper/service_under_test.h"

namespace zktest {
namespace {

using namespace std::chrono_literals;

const char* kConfig = "/etc/orvan-exporter/tls.yaml";

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = testsupport::EnterSandbox();
    if (!error_.empty()) return;
    certificates_ = std::make_unique<testsupport::TestCertificates>();
    if (!certificates_->error().empty()) {
      error_ = certificates_->error();
      return;
    }
    const auto ports = FreeLoopbackPorts(2);
    ZookeeperServer::Options options = ZookeeperServer::Options::Standalone("mntr,srst,srvr");
    options.secure_port = ports[0];
    options.admin_port = ports[1];
    options.tls_dir = certificates_->dir();
    options.client_auth = "need";
    options.admin_https = true;
    server_ = std::make_unique<ZookeeperServer>(options);
    if (!server_->WaitForMode("standalone", 60s, &error_)) {
      error_ += "\n" + server_->Log();
      server_.reset();
    }
  }
  static void TearDownTestSuite() {
    server_.reset();
    certificates_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_) << error_; }
  void TearDown() override {
    if (HasFailure() && server_) std::cerr << server_->Log() << testsupport::ReadFile(kServiceLog);
  }

  static std::string File(const std::string& name) { return certificates_->File(name); }
  static std::string SecureAddress() { return "127.0.0.1:" + std::to_string(server_->secure_port()); }
  static std::string AdminUrl() { return "https://127.0.0.1:" + std::to_string(server_->admin_port()) + "/commands"; }

  // A service whose configuration file holds `yaml`, pointed at `address`.
  static std::unique_ptr<Service> StartService(const std::string& address, const std::string& yaml) {
    WriteZookeeperAddress(address);
    EXPECT_TRUE(testsupport::WriteFile(kConfig, yaml));
    auto service = std::make_unique<Service>(std::vector<std::string>{"-c", kConfig});
    EXPECT_TRUE(service->ok()) << service->Stderr();
    return service;
  }
  // The `tls` block: a CA, a client certificate ("": none), a server name.
  static std::string Tls(bool enabled, const std::string& ca, const std::string& client,
                         const std::string& server_name = "") {
    std::string yaml = "tls:\n  enabled: " + std::string(enabled ? "true" : "false") + "\n  ca_file: " + File(ca) + "\n";
    if (!client.empty()) yaml += "  cert_file: " + File(client + ".pem") + "\n  key_file: " + File(client + ".key") + "\n";
    if (!server_name.empty()) yaml += "  server_name: " + server_name + "\n";
    return yaml;
  }

  // The lines that hold `part`.
  static std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  static inline std::unique_ptr<testsupport::TestCertificates> certificates_;
  static inline std::unique_ptr<ZookeeperServer> server_;
  static inline std::string error_;
};

TEST_F(TlsTest, FourLetterWordsOverTlsWithTheClientCertificate) {
  constexpr int kBurst = 10;
  for (int i = 0; i < kBurst; i++) ASSERT_TRUE(FourLetterWord(server_->port(), "srvr")) << i;
  ASSERT_GE(ReceivedSinceReset(*server_), kBurst);

  auto service = StartService(SecureAddress(), Tls(true, "ca.pem", "client", "localhost"));
  Exposition e = service->Scrape();
  EXPECT_EQ(e.types, ServedFamilies());
  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  EXPECT_EQ(e.Value(R"(zookeeper_server_state{state="standalone"})"), 1);
  // "srst" went over TLS too: only the packets since are counted.
  EXPECT_LE(ReceivedSinceReset(*server_), 3);
}

TEST_F(TlsTest, ARefusedHandshakeIsZookeeperUpZeroWithTheReasonLogged) {
  struct Case {
    const char* name;
    std::string tls;     // the `tls` block
    std::string reason;  // in the logged error
  } cases[] = {
      {"no_client_certificate", Tls(true, "ca.pem", ""), "sslv3 alert bad certificate"},
      {"a_client_certificate_of_another_ca", Tls(true, "ca.pem", "other-client"), "sslv3 alert certificate unknown"},
      {"a_wrong_server_name", Tls(true, "ca.pem", "client", "zk1.example"),
       "certificate verify failed: hostname mismatch"},
      // ZooKeeper sends its CA's certificate with its own.
      {"a_server_of_another_ca", Tls(true, "other-ca.pem", "client"),
       "certificate verify failed: self-signed certificate in certificate chain"},
  };
  for (const auto& c : cases) {
    auto service = StartService(SecureAddress(), c.tls);
    const size_t offset = LogSize();
    const auto start = std::chrono::steady_clock::now();
    Exposition e = service->Scrape();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;  // refused at once, not at the deadline
    EXPECT_EQ(e.samples, (std::map<std::string, std::string>{{"zookeeper_up", "0"}})) << c.name;
    const auto refusals = LinesWith(LogLinesSince(offset), "Unable to open connection to Zookeeper");
    ASSERT_EQ(refusals.size(), 1u) << c.name << "\n" << testsupport::ReadFile(kServiceLog);
    EXPECT_TRUE(refusals[0].starts_with("[ERROR] ")) << refusals[0];
    EXPECT_NE(refusals[0].find("error=tls handshake " + SecureAddress() + ": " + c.reason), std::string::npos)
        << c.name << ": " << refusals[0];
  }
}

TEST_F(TlsTest, TheAdminServerOverHttps) {
  {
    auto service = StartService(server_->address(), "source: admin\nadmin_url: " + AdminUrl() + "\n" +
                                                        Tls(false, "ca.pem", ""));
    Exposition e = service->Scrape();
    EXPECT_EQ(e.Value("zookeeper_up"), 1);
    EXPECT_EQ(e.Value(R"(zookeeper_source{source="admin"})"), 1);
    EXPECT_EQ(e.types.size(), 19u);
  }
  struct Case {
    const char* name;
    std::string tls;
    std::string reason;
  } cases[] = {
      {"a_wrong_server_name", Tls(false, "ca.pem", "", "zk1.example"), "certificate verify failed: hostname mismatch"},
      {"a_server_of_another_ca", Tls(false, "other-ca.pem", ""),
       "certificate verify failed: self-signed certificate in certificate chain"},
  };
  for (const auto& c : cases) {
    auto service = StartService(server_->address(), "source: admin\nadmin_url: " + AdminUrl() + "\n" + c.tls);
    const size_t offset = LogSize();
    Exposition e = service->Scrape();
    EXPECT_EQ(e.samples, (std::map<std::string, std::string>{{"zookeeper_up", "0"}})) << c.name;
    EXPECT_EQ(LinesWith(LogLinesSince(offset), "/commands/monitor: tls handshake: " + c.reason).size(), 1u)
        << c.name << "\n" << testsupport::ReadFile(kServiceLog);
  }
}

TEST_F(TlsTest, OnlyTheInsecureKeyTurnsTheCheckOffAndItSaysSoAtStart) {
  const std::string warning = "TLS certificates are not verified (insecure: true): any server can pose as ZooKeeper";
  auto service = StartService(SecureAddress(), "insecure: true\n" + Tls(true, "other-ca.pem", "client", "zk1.example"));
  Exposition e = service->Scrape();
  EXPECT_EQ(e.Value("zookeeper_up"), 1);
  const auto warned = LinesWith(LogLinesSince(0), warning);
  ASSERT_EQ(warned.size(), 1u) << testsupport::ReadFile(kServiceLog);
  EXPECT_TRUE(warned[0].starts_with("[WARNING] ")) << warned[0];
  service.reset();

  // Without TLS the key changes nothing, and says nothing.
  const size_t offset = LogSize();
  auto plain = StartService(server_->address(), "insecure: true\n");
  EXPECT_EQ(plain->Scrape().Value("zookeeper_up"), 1);
  EXPECT_TRUE(LinesWith(LogLinesSince(offset), warning).empty()) << testsupport::ReadFile(kServiceLog);
}

}  // namespace
}  // namespace zktest
