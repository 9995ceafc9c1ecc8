// Hostile requests sent byte for byte to the running service: each one gets a
// 4xx, or the route it names (a redirect to a clean path on this server, or
// the handler's answer); none crashes the service, hangs it or redirects a
// client to another host.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using http::testing::RawClient;
using testsupport::Process;

// Each table entry pairs raw request bytes with the status, Location and connection handling
// expected for them, and one test plays the whole table against a single running process. Get and
// Post supply ordinary request text, which many entries then damage or stretch. Every entry has
// its own connection, so leftover bytes from one request cannot reach the next. The process is
// shared, so a crash shows at the latest in the final /healthz request; after that the service is
// stopped and its standard error searched.
struct Case {
  std::string name;
  std::string request;  // sent as it is; the client then waits for one answer
  int status;
  std::string location;  // expected Location of a 301, empty for none
  bool closes = false;   // the service closes the connection after answering
};

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// The target goes in unescaped and with its full length, so a NUL byte inside it is sent too.
// Cases() relies on the result starting with the three letters GET when it swaps the method with
// replace(0, 3, ...).
std::string Get(std::string_view target, std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(target) + " " + std::string(version) + "\r\nHost: x\r\n\r\n";
}

// Each header passed in must bring its own CRLF; only the blank line that ends the header block is
// added. No Content-Length is derived from `body`, so an entry can state a wrong or repeated one.
std::string Post(std::string_view headers, std::string_view body) {
  return "POST /healthz HTTP/1.1\r\nHost: x\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// 1048576 bytes. The entries answered with 431 go past it by 16 bytes or more, while 10000 short
// headers (80000 bytes) stay well below.
const size_t kMiB = 1 << 20;

std::vector<Case> Cases() {
  // The two largest chunk sizes sit on either side of 64 bits: hexadecimal 10000000000000000 is
  // 2^64 and does not fit, hence 400, while ffffffffffffffff is 2^64 - 1, which fits and gets 200
  // before the close. The long dot-segment path repeats "/.." 102400 / 3 = 34133 times; those
  // 102399 bytes all collapse to the root, leaving /healthz.
  return {
      // Oversized headers.
      {"request line over 1 MiB", Get("/" + std::string(kMiB + 16, 'a')), 431, "", true},
      {"one header over 1 MiB", "GET /healthz HTTP/1.1\r\nX: " + std::string(kMiB + 16, 'a') + "\r\n\r\n", 431, "",
       true},
      {"many headers over 1 MiB", "GET /healthz HTTP/1.1\r\n" + Repeat("X-A: b\r\n", 150000) + "\r\n", 431, "", true},
      {"many headers within 1 MiB", "GET /healthz HTTP/1.1\r\nHost: x\r\n" + Repeat("X-A: b\r\n", 10000) + "\r\n",
       200, ""},
      // Methods and versions.
      {"method with @", Get("/healthz").replace(0, 3, "G@T"), 400, "", true},
      {"empty method", Get("/healthz").replace(0, 3, ""), 400, "", true},
      {"lowercase method", Get("/healthz").replace(0, 3, "get"), 200, ""},
      {"unknown method", Get("/healthz").replace(0, 3, "BREW"), 200, ""},
      {"no version", "GET /healthz\r\n\r\n", 400, "", true},
      {"HTTP/0.9", Get("/healthz", "HTTP/0.9"), 400, "", true},
      {"HTTP/1.2", Get("/healthz", "HTTP/1.2"), 400, "", true},
      {"HTTP/2.0", Get("/healthz", "HTTP/2.0"), 400, "", true},
      {"HTTP/10.1", Get("/healthz", "HTTP/10.1"), 400, "", true},
      {"lowercase version", Get("/healthz", "http/1.1"), 400, "", true},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, "", true},
      {"bare line feeds", "GET /healthz HTTP/1.1\nHost: x\n\n", 400, "", true},
      {"space before the colon", "GET /healthz HTTP/1.1\r\nHost : x\r\n\r\n", 400, "", true},
      {"header without colon", "GET /healthz HTTP/1.1\r\nHost x\r\n\r\n", 400, "", true},
      // Chunked bodies.
      {"bad chunk hex", Post("Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"), 400, "", true},
      {"chunk without its CRLF", Post("Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n0\r\n\r\n"), 400, "", true},
      {"chunk size past 64 bits", Post("Transfer-Encoding: chunked\r\n", "10000000000000000\r\na\r\n0\r\n\r\n"), 400,
       "", true},
      // A chunk announced past the body bound: answered, then closed.
      {"chunk size past the bound", Post("Transfer-Encoding: chunked\r\n", "ffffffffffffffff\r\na\r\n"), 200, "", true},
      {"good chunks", Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), 200, ""},
      // Message length.
      {"conflicting Content-Length", Post("Content-Length: 1\r\nContent-Length: 2\r\n", "ab"), 400, "", true},
      {"Content-Length list", Post("Content-Length: 1, 2\r\n", "ab"), 400, "", true},
      {"negative Content-Length", Post("Content-Length: -1\r\n", ""), 400, "", true},
      {"Content-Length past 64 bits", Post("Content-Length: 99999999999999999999999\r\n", ""), 400, "", true},
      {"Content-Length with Transfer-Encoding",
       Post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), 400, "", true},
      {"Transfer-Encoding with Content-Length",
       Post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "3\r\nabc\r\n0\r\n\r\n"), 400, "", true},
      {"identical Content-Lengths", Post("Content-Length: 2\r\nContent-Length: 2\r\n", "ab"), 200, ""},
      {"chunked twice", Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400,
       "", true},
      // Without chunked as the last coding a request's length is unknown:
      // reading on would take the body for the next request.
      {"chunked not last", Post("Transfer-Encoding: chunked, gzip\r\n", "3\r\nabc\r\n0\r\n\r\n"), 400, "", true},
      {"coding without chunked", Post("Transfer-Encoding: gzip\r\n", "GET /x HTTP/1.1\r\n\r\n"), 400, "", true},
      {"coding without chunked, with Content-Length",
       Post("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", "abc"), 400, "", true},
      {"chunked last", Post("Transfer-Encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), 200, ""},
      // Target forms.
      {"absolute form", Get("http://other.example/healthz"), 200, ""},
      {"absolute form, unclean path", Get("http://other.example//evil.example/"), 301, "/evil.example/"},
      {"authority form", "CONNECT other.example:443 HTTP/1.1\r\nHost: other.example:443\r\n\r\n", 400, ""},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400, ""},
      {"asterisk with GET", Get("*"), 400, ""},
      {"relative path", Get("healthz"), 400, ""},
      {"NUL in the target", Get(std::string("/health\0z", 9)), 400, "", true},
      {"control byte in the target", Get("/health\x01z"), 400, "", true},
      {"DEL in the target", Get("/health\x7fz"), 400, "", true},
      {"bad escape", Get("/health%zz"), 400, ""},
      {"100 KiB path", Get("/" + std::string(100 << 10, 'a')), 404, ""},
      {"100 KiB of dot segments", Get(Repeat("/..", (100 << 10) / 3) + "/healthz"), 301, "/healthz"},
      // Encoded separators and dot segments, and paths that look like hosts.
      {"encoded dot segment", Get("/%2e%2e/healthz"), 301, "/healthz"},
      {"encoded dot segments and slashes", Get("/..%2F..%2Fhealthz"), 301, "/healthz"},
      {"encoded final slash", Get("/metrics%2F"), 404, ""},
      {"encoded leading slashes", Get("/%2F%2Fevil.example"), 301, "/evil.example"},
      {"leading slashes", Get("//evil.example/"), 301, "/evil.example/"},
      {"three leading slashes", Get("///evil.example"), 301, "/evil.example"},
      {"backslash", Get("/\\evil.example"), 404, ""},
      {"encoded backslash", Get("/%5Cevil.example"), 404, ""},
      {"slashes then backslash", Get("//\\evil.example"), 301, "/%5Cevil.example"},
      {"dot segments and slashes", Get("/./..//healthz"), 301, "/healthz"},
      {"query that looks like a host", Get("/..?//evil.example"), 301, "/?//evil.example"},
      {"encoded NUL", Get("//%00"), 301, "/%00"},
  };
}

class HostileHttpTest : public ::testing::Test {
 protected:
  // An empty string means the sandbox was entered. A fatal failure here skips the test body, so
  // the service never starts outside the sandbox.
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }
};

TEST_F(HostileHttpTest, AnswersEveryHostileRequestAndKeepsServing) {
  Process p(QS_BINARY, {});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    RawClient client(8080);
    ASSERT_TRUE(client.connected());
    client.Send(c.request);  // may fail midway when the service answers early and closes
    auto r = client.Read();
    // Fatal because r is dereferenced below; it ends the whole table, not just this entry.
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, c.status) << r->status_line << "\n" << r->body;
    // A response without a Location reads as an empty string, so an unexpected redirect fails the
    // comparison just as a wrong one does.
    const std::string& location = r->headers["location"];
    EXPECT_EQ(location, c.location);
    if (!location.empty()) {
      // Checked apart from the table, so a wrong expectation there cannot hide a redirect to
      // another host. Browsers take two leading slashes, or a slash and a backslash, as the start
      // of a host name; "/%5Cevil.example" passes because its backslash is escaped.
      EXPECT_TRUE(location.starts_with("/") && !location.starts_with("//") && !location.starts_with("/\\"))
          << location;
    }
    // An entry with `closes` false passes whether or not the connection stays open. Otherwise the
    // header is not enough: the service must really close.
    if (c.closes) {
      EXPECT_EQ(r->headers["connection"], "close");
      EXPECT_TRUE(client.WaitClosed());
    }
  }
  auto health = http::testing::Get(8080, "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  p.Signal(SIGTERM);
  // Waiting comes before the searches below because some sanitizer reports, such as
  // LeakSanitizer's, are written only as the process exits.
  EXPECT_EQ(p.Wait().code, 0) << p.Stderr();
  EXPECT_EQ(p.Stderr().find("Sanitizer"), std::string::npos) << p.Stderr();
  // UndefinedBehaviorSanitizer by default prints such a line and lets the program go on, so the
  // exit status may still be 0.
  EXPECT_EQ(p.Stderr().find("runtime error"), std::string::npos) << p.Stderr();
}

}  // namespace
