#include "src/metrics/monitor_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "src/metrics/reply_parser.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"

namespace metrics {
namespace {

TEST(MonitorReplyTest, TurnsTheJsonIntoTheTextOfMntr) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"server_state" : "leader", "znode_count" : 5, "avg_latency" : 0.5})",
       "zk_server_state\tleader\nzk_znode_count\t5\nzk_avg_latency\t0.5\n"},
      {R"({"command" : "monitor", "error" : null, "watch_count" : 0})", "zk_watch_count\t0\n"},
      // What cannot stand as one field of one line is skipped.
      {R"({"a b" : 1, "a\nzk_znode_count" : 9, "" : 1, "x" : "two\nlines", "y" : "", "n" : null, "t" : true,
          "o" : {"k" : 1}, "l" : [1]})",
       ""},
      // Texts with blanks stay one line; the parser then reads them as mntr's.
      {R"({"version" : "3.8.0, built on 2024-12-29"})", "zk_version\t3.8.0, built on 2024-12-29\n"},
      {R"({"big" : 1e300, "negative" : -2, "large" : 18446744073709551615})",
       "zk_big\t1e300\nzk_negative\t-2\nzk_large\t18446744073709551615\n"},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    auto text = MonitorToMntr(c.json);
    ASSERT_TRUE(text.ok()) << c.json << ": " << text.error().message();
    EXPECT_EQ(*text, c.text) << c.json;
  }
}

TEST(MonitorReplyTest, RefusesWhatIsNoMonitorAnswer) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"", "monitor reply: not JSON"},
      {"{\"a\" : 1", "monitor reply: not JSON"},
      {"<html>Not found</html>", "monitor reply: not JSON"},
      {"[1, 2]", "monitor reply: not a JSON object"},
      {R"({"a" : 1, "b" : [1, 2})", "monitor reply: not JSON"},
      {R"({"a" : 1, "b" : {"c" : })", "monitor reply: not JSON"},
      {"{\"a\" : \"\xff\"}", "monitor reply: not JSON"},
      {"5", "monitor reply: not a JSON object"},
      {R"({"command" : "monitor", "error" : "Command not found"})", "monitor reply: Command not found"},
      {R"({"error" : 7})", "monitor reply: 7"},
  };
  for (const auto& c : cases) {
    auto text = MonitorToMntr(c.json);
    ASSERT_FALSE(text.ok()) << c.json;
    EXPECT_EQ(text.error().message(), c.error) << c.json;
  }
}

// A real answer of ZooKeeper 3.8's AdminServer: every figure mntr would
// give, through the same parser.
TEST(MonitorReplyTest, ReadsARealAnswer) {
  auto text = MonitorToMntr(testsupport::ZookeeperFixture("standalone", "monitor.json"));
  ASSERT_TRUE(text.ok()) << text.error().message();
  testsupport::LogCapture log;
  auto m = ParseMetrics(*text);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->server_state, 1);
  EXPECT_EQ(m->znode_count, 5);
  EXPECT_EQ(m->max_file_descriptor_count, 20000);
  EXPECT_EQ(m->approximate_data_size, 44);
  // zk_version holds blanks, as in mntr: the one warn line.
  ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_NE(log.Lines()[0].find("data=\"zk_version\\t3.8.0"), std::string::npos);
}

// The reader comes from the module beside the test program, as it does
// beside the service; a file that is no usable module is refused with why.
TEST(MonitorReplyTest, TheModuleIsBesideTheProgramAndOthersAreRefused) {
  EXPECT_TRUE(MonitorModulePath().ends_with("/lib/quorumscope/quorumscope-json.so")) << MonitorModulePath();
  EXPECT_TRUE(LoadMonitorModule(MonitorModulePath()).ok());
  const std::string not_elf = ::testing::TempDir() + "/not-a-module.so";
  std::ofstream(not_elf) << "# quorumscope\n";
  struct Case {
    std::string path;
    std::string reason;  // a part of the error's text
  } cases[] = {
      {::testing::TempDir() + "/missing/quorumscope-json.so", "No such file or directory"},
      {not_elf, not_elf + ": "},
      // A library of the system, loaded by its name: not ours.
      {"libz.so.1", "libz.so.1: no entry quorumscope_monitor_module"},
  };
  for (const Case& c : cases) {
    auto loaded = LoadMonitorModule(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_NE(loaded.error().message().find(c.reason), std::string::npos) << loaded.error().message();
  }
  std::remove(not_elf.c_str());
}

}  // namespace
}  // namespace metrics
