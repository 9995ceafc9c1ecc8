// The four-letter words and the AdminServer over TLS, against the fake
// ZooKeeper speaking TLS with test certificates made for the run: the
// server's certificate must chain to the configured CA and carry the
// expected name, a client certificate is sent when the server asks for one,
// and every failure is an error that says why, with the connection closed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/tls/client_context.h"
#include "src/metrics/admin_client.h"
#include "src/metrics/zk_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_to_end.h"
#include "tests/support/test_certificates.h"

namespace metrics {
namespace {

using testsupport::FakeTls;
using testsupport::FakeZookeeper;
using testsupport::ZkAnswer;

// Holds what the tests share: one set of certificates for the whole suite, made before the first
// test and dropped after the last, and helpers that build the two ends of a connection from its
// files. Server describes the fake's side and Client the side under test, so a test chooses a
// failure by naming mismatched files.
class TlsExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<testsupport::TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }
  // A fatal failure here keeps the test body from running, so a problem in making the certificates
  // shows as itself and not as a puzzling handshake error.
  void SetUp() override { ASSERT_EQ(certificates_->error(), ""); }

  static std::string File(const std::string& name) { return certificates_->File(name); }
  // The fake's TLS, asking for a client certificate of the test CA or not.
  static FakeTls Server(bool client_auth, bool tls13 = false) {
    // An empty third field, the CA for client certificates, means the fake asks for none.
    return {File("server.pem"), File("server.key"), client_auth ? File("ca.pem") : "", tls13};
  }
  // `ca` is a whole file name, while `cert` is a stem: "client" becomes client.pem and client.key.
  // An empty `cert` leaves both options unset, and an empty `server_name` makes the exchange check
  // the certificate against the host of the address.
  static TlsTarget Client(const std::string& ca, const std::string& cert, const std::string& server_name = "") {
    tls::ClientOptions options;
    options.ca_file = File(ca);
    if (!cert.empty()) {
      options.cert_file = File(cert + ".pem");
      options.key_file = File(cert + ".key");
    }
    auto context = tls::ClientContext::Make(options);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(context) << context.error().message();
    return {context ? *context : nullptr, server_name};
  }

  static inline std::unique_ptr<testsupport::TestCertificates> certificates_;
};

// Each row changes one side of the trust: the name, the CA the client trusts, or the certificate
// it shows. The two rows about client certificates expect only the handshake prefix, as there the
// refusal comes from the server. They run with tls13 false: in TLS 1.3 a client can finish its
// handshake before the server has judged its certificate, and the error would then surface in a
// later read or write.
TEST_F(TlsExchangeTest, TheServerIsCheckedAndTheClientShowsItsCertificate) {
  struct Case {
    const char* name;
    bool client_auth;    // the fake asks for a client certificate of the test CA
    const char* ca;      // what the client trusts
    const char* cert;    // the client's certificate ("": none)
    const char* server_name;
    const char* error;   // "": the exchange succeeds; else a part of the logged error
  } cases[] = {
      {"by_address", false, "ca.pem", "", "", ""},
      {"by_name", false, "ca.pem", "", "localhost", ""},
      {"with_a_client_certificate", true, "ca.pem", "client", "", ""},
      {"another_name", false, "ca.pem", "", "zk1.example", "certificate verify failed: hostname mismatch"},
      {"another_ca", false, "other-ca.pem", "", "", "certificate verify failed: unable to get local issuer"},
      {"no_client_certificate", true, "ca.pem", "", "", "tls handshake 127.0.0.1:"},
      {"a_client_certificate_of_another_ca", true, "ca.pem", "other-client", "", "tls handshake 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk(Server(c.client_auth));
    zk.Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\n"));
    const TlsTarget tls = Client(c.ca, c.cert, c.server_name);
    // Made anew for each row, so that the last line read below belongs to this exchange alone.
    testsupport::LogCapture log;
    auto [reply, ok] = testsupport::RunToEnd(SendZkCommand(zk.address(), "mntr", &tls));
    // A failed exchange logs its connecting line first and the reason after it, so the reason is
    // the last line.
    const std::string last = log.Lines().empty() ? "" : log.Lines().back();
    if (*c.error == '\0') {
      EXPECT_TRUE(ok) << c.name << "\n" << log.Text();
      EXPECT_EQ(reply, "zk_server_state\tleader\n") << c.name;
      EXPECT_EQ(zk.Received(), std::vector<std::string>{"mntr"}) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_NE(last.find(c.error), std::string::npos) << c.name << ": " << last;
      EXPECT_TRUE(last.starts_with("level=error msg=\"")) << c.name << ": " << last;
    }
    // The fake may notice the close a little after the client has returned, so the count is polled
    // for up to a second (100 times 10 ms) before it is checked.
    for (int i = 0; i < 100 && zk.Open() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zk.Open(), 0) << c.name;
  }
}

// The fake is built without TLS while the client insists on it. The client must fail and must not
// fall back to plain text, although the fake has a valid reply for any command.
TEST_F(TlsExchangeTest, AServerThatSpeaksNoTlsFailsTheHandshake) {
  FakeZookeeper plain;
  plain.Answer("*", ZkAnswer::Reply("zk_server_state\tleader\n"));
  const TlsTarget tls = Client("ca.pem", "");
  testsupport::LogCapture log;
  auto [reply, ok] = testsupport::RunToEnd(SendZkCommand(plain.address(), "mntr", &tls));
  EXPECT_FALSE(ok);
  // The quoted error field is the text form that LogFailure uses over TLS. The check stops after
  // the address, since the rest is the TLS library's wording.
  EXPECT_TRUE(log.Lines().back().starts_with("level=error msg=\"Unable to open connection to Zookeeper\" error=\"tls "
                                             "handshake " + plain.address() + ": "))
      << log.Text();
}

// The same name check through the HTTP client, this time with tls13 true. AdminGet hands its error
// back to the caller, so the test reads the result and needs no log capture.
TEST_F(TlsExchangeTest, TheAdminServerOverHttps) {
  struct Case {
    const char* name;
    const char* server_name;
    const char* error;  // "": the answer is the body
  } cases[] = {
      {"by_address", "", ""},
      {"another_name", "zk1.example", "tls handshake: certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk(Server(false, true));
    zk.Answer("/commands/monitor", ZkAnswer::Http(200, "{}"));
    const TlsTarget tls = Client("ca.pem", "", c.server_name);
    auto url = ParseAdminUrl("https://" + zk.address() + "/commands");
    ASSERT_TRUE(url);
    // The deadline is a point in time, not a duration, so it is computed anew for each row.
    auto got = testsupport::RunToEnd(
        AdminGet(*url, "monitor", std::chrono::steady_clock::now() + std::chrono::seconds(5), &tls));
    if (*c.error == '\0') {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, "{}");
    } else {
      ASSERT_FALSE(got) << c.name;
      // Compared whole: the URL in front already names the server, so the handshake part carries
      // no address, unlike the one for the four-letter words.
      EXPECT_EQ(got.error().message(), "get " + url->Text() + "/monitor: " + c.error) << c.name;
    }
  }
}

// Make must report bad files itself, before there is any connection. The rows cover files that are
// missing, a CA file that opens but holds nothing, a key without a certificate, a key given as the
// certificate, and a certificate and key that are each valid but do not belong together.
TEST_F(TlsExchangeTest, RefusesFilesItCannotUse) {
  struct Case {
    tls::ClientOptions options;  // CA, certificate, key
    std::string error;
  } cases[] = {
      {{"/nonexistent/ca.pem", "", "", true}, "tls: ca_file: open /nonexistent/ca.pem: no such file or directory"},
      {{"/dev/null", "", "", true}, "tls: ca_file /dev/null: "},
      {{"", "", "/k.pem", true}, "tls: key_file /k.pem is given without a cert_file"},
      {{"", "/nonexistent/c.pem", File("client.key"), true}, "tls: cert_file: open /nonexistent/c.pem: "},
      {{"", File("client.pem"), "/nonexistent/k.pem", true}, "tls: key_file: open /nonexistent/k.pem: "},
      {{"", File("client.key"), File("client.key"), true}, "tls: cert_file " + File("client.key") + ": "},
      {{"", File("client.pem"), File("other-client.key"), true},
       "tls: key_file " + File("other-client.key") + " does not match cert_file " + File("client.pem")},
  };
  for (const auto& c : cases) {
    auto made = tls::ClientContext::Make(c.options);
    ASSERT_FALSE(made) << c.error;
    // Only the start is compared, because some messages go on with a reason from the system or the
    // TLS library.
    EXPECT_TRUE(made.error().message().starts_with(c.error)) << made.error().message();
  }
}

}  // namespace
}  // namespace metrics
