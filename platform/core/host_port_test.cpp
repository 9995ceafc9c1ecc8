/*
 * Checks address splitting against a table of accepted forms and a table of malformed ones with
 * their exact error text.
 */
#include "platform/core/host_port.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// Covers the edges of what is accepted: an empty host, an empty port read as 0, and 65535 as the
// highest port.
TEST(SplitHostPortTest, SplitsHostAndPort) {
  struct Case {
    const char* address;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"0.0.0.0:8080", "0.0.0.0", 8080}, {":8080", "", 8080},   {"[::1]:9", "::1", 9},
      {"localhost:0", "localhost", 0},   {"127.0.0.1:", "127.0.0.1", 0}, {"h:65535", "h", 65535},
  };
  for (const auto& c : cases) {
    auto hp = SplitHostPort(c.address);
    ASSERT_TRUE(hp.ok()) << c.address << ": " << hp.error().message();
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
}

// In "[::1]" the last colon lies inside the brackets, so the port must be reported missing rather
// than read from the "1]" after that colon.
TEST(SplitHostPortTest, NamesTheFault) {
  struct Case {
    const char* address;
    const char* error;
  } cases[] = {
      {"8080", "address 8080: missing port in address"},
      {"::1:80", "address ::1:80: too many colons in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"h:65536", "address h:65536: invalid port"},
      {"h:-1", "address h:-1: invalid port"},
      {"h:http", "address h:http: invalid port"},
  };
  for (const auto& c : cases) {
    auto hp = SplitHostPort(c.address);
    ASSERT_FALSE(hp.ok()) << c.address;
    EXPECT_EQ(hp.error().message(), c.error);
  }
}

}  // namespace
}  // namespace core
