#include "src/metrics/srvr_reply.h"

#include <gtest/gtest.h>

#include "tests/support/fake_zookeeper.h"

namespace metrics {
namespace {

TEST(SrvrReplyTest, ReadsTheFiguresOfARealReply) {
  const SrvrFigures f = ParseSrvr(testsupport::ZookeeperFixture("standalone", "srvr"));
  EXPECT_EQ(f.min_latency, 0);
  EXPECT_EQ(f.avg_latency, 0);
  EXPECT_EQ(f.max_latency, 0);
  EXPECT_EQ(f.packets_received, 2);
  EXPECT_EQ(f.packets_sent, 1);
  EXPECT_EQ(f.num_alive_connections, 1);
  EXPECT_EQ(f.outstanding_requests, 0);
  EXPECT_EQ(f.server_state, 1);
  EXPECT_EQ(f.znode_count, 5);
}

// Every figure from its own line: values that all differ, so that no two
// can be swapped unseen; and what a line that cannot be read leaves out.
TEST(SrvrReplyTest, TakesEachFigureFromItsLineAndLeavesOutWhatItCannotRead) {
  const SrvrFigures f = ParseSrvr(
      "Zookeeper version: 3.8.0, built on 2024-12-29 17:54 UTC\r\n"
      "Latency min/avg/max: 1/2.5/3\n"
      "Received: 4\nSent: 5\nConnections: 6\nOutstanding: 7\nZxid: 0x100000002\n"
      "Mode: follower\nNode count: 9");
  EXPECT_EQ(f.min_latency, 1);
  EXPECT_EQ(f.avg_latency, 2.5);
  EXPECT_EQ(f.max_latency, 3);
  EXPECT_EQ(f.packets_received, 4);
  EXPECT_EQ(f.packets_sent, 5);
  EXPECT_EQ(f.num_alive_connections, 6);
  EXPECT_EQ(f.outstanding_requests, 7);
  EXPECT_EQ(f.server_state, 3);
  EXPECT_EQ(f.znode_count, 9);

  struct Case {
    const char* reply;
    bool empty;
  } cases[] = {
      {"", true},
      {"This ZooKeeper instance is not currently serving requests\n", true},
      {"Latency min/avg/max: 1/x/3\nReceived: many\nSent: nan\n", true},
      {"Latency min/avg/max: 1/2\n", true},
      {"Mode: observer\n", false},  // a mode outside the table is "unknown", 0
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSrvr(c.reply).Empty(), c.empty) << c.reply;
  EXPECT_EQ(ParseSrvr("Mode: observer\n").server_state, 0);
  EXPECT_FALSE(ParseSrvr("Received: many\n").packets_received);
}

}  // namespace
}  // namespace metrics
