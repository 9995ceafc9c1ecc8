/*
 * Checks target parsing and pattern matching through tables of cases, each row giving a text and
 * the result it must produce. The error tables compare whole messages, so a change of wording in
 * the parser has to be made here too. The matching table puts both of its texts through their
 * parsers first, so its rows also depend on parsing being right. The table loops assert a result's
 * state before they read its value or error, and print the row's text on failure.
 */
#include "src/server/probe_target.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// Parsing keeps the host's letters as written but reduces the port to its value:
// "ZK-1.Example.COM:02181" gives the host "ZK-1.Example.COM" and the port 2181, so Address() drops
// the leading zero.
TEST(ProbeTargetTest, ReadsHostAndPort) {
  struct Case {
    std::string text;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"zk1:2181", "zk1", 2181},
      {"zk1.example.com:1", "zk1.example.com", 1},
      {"10.0.0.7:65535", "10.0.0.7", 65535},
      {"ZK-1.Example.COM:02181", "ZK-1.Example.COM", 2181},
      {"localhost:2181", "localhost", 2181},
  };
  for (const auto& c : cases) {
    auto t = ParseProbeTarget(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->host, c.host) << c.text;
    EXPECT_EQ(t->port, c.port) << c.text;
    EXPECT_EQ(t->Address(), c.host + ":" + std::to_string(c.port));
  }
}

// The last colon splits host from port: "zk1:2181:2181" has the host "zk1:2181", which is refused
// for its own colon. Twenty nines do not fit in 64 bits and must still be reported as out of
// range, neither wrapped nor called not a number.
TEST(ProbeTargetTest, RefusesMalformedTargets) {
  struct Case {
    // A std::string, since one row holds a zero byte: its explicit length of 10 keeps the text
    // whole, where a plain literal would end at "zk1" and fail for want of a port instead.
    std::string text;
    std::string error;
  } cases[] = {
      {"", "it is empty"},
      {"zk1", "it has no port (host:port)"},
      {"zk1:", "it has no port"},
      {":2181", "it has no host"},
      {"zk1:0", "its port \"0\" is not between 1 and 65535"},
      {"zk1:65536", "its port \"65536\" is not between 1 and 65535"},
      {"zk1:99999999999999999999", "its port \"99999999999999999999\" is not between 1 and 65535"},
      {"zk1:21a", "its port \"21a\" is not a number"},
      {"zk1:-1", "its port \"-1\" is not a number"},
      {"zk1:+80", "its port \"+80\" is not a number"},
      {"zk1:*", "its port \"*\" is not a number"},
      {"zk1:2181:2181", "its host may hold only letters, digits, \".\" and \"-\", not \":\""},
      {"[::1]:2181", "an IPv6 address cannot be probed"},
      {"::1:2181", "its host may hold only letters, digits, \".\" and \"-\", not \":\""},
      {"zk1/x:2181", "its host may hold only letters, digits, \".\" and \"-\", not \"/\""},
      {"user@zk1:2181", "its host may hold only letters, digits, \".\" and \"-\", not \"@\""},
      {std::string("zk1\0x:2181", 10), "its host may hold only letters, digits, \".\" and \"-\", not \"\\x00\""},
      {"zk1\n:2181", "its host may hold only letters, digits, \".\" and \"-\", not \"\\n\""},
      {"zk 1:2181", "its host may hold only letters, digits, \".\" and \"-\", not \" \""},
      {"zk*:2181", "its host may hold only letters, digits, \".\" and \"-\", not \"*\""},
      {"zk%31:2181", "its host may hold only letters, digits, \".\" and \"-\", not \"%\""},
      {std::string(254, 'a') + ":2181", "its host is longer than 253 characters"},
  };
  for (const auto& c : cases) {
    auto t = ParseProbeTarget(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), c.error) << c.text;
  }
}

TEST(ProbeTargetTest, MatchesExactTargetsAndPatterns) {
  struct Case {
    const char* pattern;
    const char* target;
    bool matches;
  } cases[] = {
      {"zk1:2181", "zk1:2181", true},
      {"zk1:2181", "ZK1:2181", true},
      {"zk1:2181", "zk1:02181", true},
      {"zk1:2181", "zk1:2182", false},
      {"zk1:2181", "zk10:2181", false},
      {"zk1:2181", "zk:2181", false},
      {"zk*.example.com:2181", "zk1.example.com:2181", true},
      {"zk*.example.com:2181", "zk.example.com:2181", true},
      {"zk*.example.com:2181", "zk1.eu.example.com:2181", true},
      {"zk*.example.com:2181", "zk1.example.org:2181", false},
      {"zk*.example.com:2181", "zk1.example.com.evil.org:2181", false},
      {"zk*.example.com:2181", "kz1.example.com:2181", false},
      {"zk*.example.com:2181", "zk1.example.com:2182", false},
      {"10.0.0.*:2181", "10.0.0.7:2181", true},
      {"10.0.0.*:2181", "10.0.0.255:2181", true},
      {"10.0.0.*:2181", "10.0.1.7:2181", false},
      {"10.0.0.*:2181", "110.0.0.7:2181", false},
      {"*:2181", "anything.at.all:2181", true},
      {"*:2181", "anything:2182", false},
      {"zk1:*", "zk1:1", true},
      {"zk1:*", "zk1:65535", true},
      {"zk1:*", "zk2:2181", false},
      {"*.*.*:*", "a.b.c:9", true},
      {"*.*.*:*", "a.b:9", false},
      {"a*b*c:1", "aXbYc:1", true},
      {"a*b*c:1", "abc:1", true},
      {"a*b*c:1", "acb:1", false},
  };
  for (const auto& c : cases) {
    auto patterns = ParseTargetPatterns({c.pattern});
    ASSERT_TRUE(patterns) << c.pattern << ": " << patterns.error().message();
    auto target = ParseProbeTarget(c.target);
    ASSERT_TRUE(target) << c.target;
    EXPECT_EQ(Matches(patterns->at(0), *target), c.matches) << c.pattern << " " << c.target;
    // With a single pattern in the list, Allowed has to agree with Matches.
    EXPECT_EQ(Allowed(*patterns, *target), c.matches) << c.pattern << " " << c.target;
  }
}

TEST(ProbeTargetTest, AllowsWhatAnyPatternAllows) {
  auto patterns = ParseTargetPatterns({"zk1:2181", "10.0.0.*:2181", "admin*:*"});
  ASSERT_TRUE(patterns);
  for (const char* yes : {"zk1:2181", "10.0.0.3:2181", "admin2:8080"}) {
    EXPECT_TRUE(Allowed(*patterns, *ParseProbeTarget(yes))) << yes;
  }
  // "zk1:8080" has the host of the first pattern and a port that only the third would accept, so
  // it shows that one pattern must match both.
  for (const char* no : {"zk2:2181", "10.0.0.3:2182", "zk1:8080"}) {
    EXPECT_FALSE(Allowed(*patterns, *ParseProbeTarget(no))) << no;
  }
  // An empty list allows nothing.
  EXPECT_FALSE(Allowed({}, *ParseProbeTarget("zk1:2181")));
}

TEST(ProbeTargetTest, RefusesBadPatterns) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "invalid probe_targets entry \"\": it is empty"},
      {"zk1", "invalid probe_targets entry \"zk1\": it has no port (host:port)"},
      {"zk1:x", "invalid probe_targets entry \"zk1:x\": its port \"x\" is not a number"},
      {"zk1:0", "invalid probe_targets entry \"zk1:0\": its port \"0\" is not between 1 and 65535"},
      {"zk1:2*", "invalid probe_targets entry \"zk1:2*\": its port \"2*\" is not a number"},
      {"[::1]:2181", "invalid probe_targets entry \"[::1]:2181\": an IPv6 address cannot be probed"},
      {"zk?:2181",
       "invalid probe_targets entry \"zk?:2181\": its host may hold only letters, digits, \".\" and \"-\" (and "
       "\"*\"), not \"?\""},
  };
  for (const auto& c : cases) {
    // The good entry in front shows that parsing goes on past it and that the message names the
    // bad entry, not the first one.
    auto p = ParseTargetPatterns({"zk9:2181", c.text});
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace server
