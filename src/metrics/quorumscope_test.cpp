/*
 * Runs the collector against in-process fake ZooKeeper servers and checks three things per
 * scenario: the samples handed over, the words or paths the fake received, and the lines logged.
 * Two helpers drive it: Collect calls ZookeeperCollect with a given address, while CollectThrough
 * writes an address file and goes through the public Collect, where the configured source decides
 * the path. Samples flattens each sample to a string, so a list comparison checks name, labels,
 * value, type and order together. The fakes are told their answers before a collection starts, and
 * what they received is read after it ends.
 */
#include "src/metrics/quorumscope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/prom/gather_sync.h"
#include "platform/prom/text_encoder.h"
#include "platform/core/text.h"
#include "src/metrics/zk_client.h"
#include "tests/support/capture_fd.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/run_to_end.h"

namespace metrics {
namespace {

using testsupport::FakeZookeeper;
using testsupport::ZkAnswer;

// Keeps what a collection hands over, as "name{labels} value type".
class Samples : public prom::MetricSink {
 public:
  // The lock is needed because one sink may be fed from two threads, as when four hundred
  // overlapping collections share it. Labels are joined as name=value with no separator between
  // pairs, which stays readable because no family here has more than one label.
  void Add(prom::Sample s) override {
    std::lock_guard lock(mu_);
    std::string labels;
    for (const auto& l : s.labels) labels += l.name + "=" + l.value;
    // The cast to int64_t cuts the fraction, so 2.5 is kept as "2" and 0.0 as "0". A test that
    // must see a fraction has to check the encoded text instead.
    list.push_back(s.desc.fq_name() + "{" + labels + "} " + std::to_string(static_cast<int64_t>(s.value)) + " " +
                   std::string(prom::TypeName(s.type)));
  }
  // In hand-over order, so an index is a family's position: 0 is zookeeper_up, 8 the server state,
  // 14 the maximum of file descriptors. It is read without the lock, hence only once the
  // collections feeding it have ended.
  std::vector<std::string> list;

 private:
  std::mutex mu_;
};

// Calls ZookeeperCollect directly, so neither the address file nor options.source plays a part and
// a refused "mntr" counts as a failure. The collector is passed in by reference because
// last_served_ carries over from one collection to the next, which some tests rely on.
std::vector<std::string> Collect(Quorumscope& q, const std::string& address) {
  Samples samples;
  testsupport::RunToEnd(q.ZookeeperCollect(samples, address));
  return samples.list;
}

// Compares whole lines: a line with an extra field, such as error="...", does not match its
// message alone.
bool Logged(const testsupport::LogCapture& log, const std::string& line) {
  for (const auto& l : log.Lines()) {
    if (l == line) return true;
  }
  return false;
}

// The three fixtures differ in server state, which is the one figure that shows both as a number
// and as a label: leader is 2, standalone 1, follower 3.
TEST(QuorumscopeTest, HandsOverEighteenFamiliesAndResetsTheStatistics) {
  struct Case {
    const char* fixture;
    const char* state_sample;
  } cases[] = {
      {"leader", "zookeeper_server_state{state=leader} 2 untyped"},
      {"standalone", "zookeeper_server_state{state=standalone} 1 untyped"},
      {"follower", "zookeeper_server_state{state=follower} 3 untyped"},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    zk.Answer("mntr", ZkAnswer::Reply(testsupport::ZookeeperFixture(c.fixture)));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    testsupport::LogCapture log;
    Quorumscope q;
    auto samples = Collect(q, zk.address());
    // An assertion that ends the test, since the indexes below would read past the end of a
    // shorter list. Eighteen is zookeeper_up plus the seventeen that Figures adds; the source
    // family is left out with the default source.
    ASSERT_EQ(samples.size(), 18u) << c.fixture;
    EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
    EXPECT_EQ(samples[8], c.state_sample);
    EXPECT_EQ(samples[14], "zookeeper_max_file_descriptor_count{} 20000 counter");
    EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst"}));
    EXPECT_TRUE(Logged(log, "level=info msg=\"Resetting Zookeeper statistics\""));
  }
}

// The lines of a collection keep their order, though those of the mntr
// reply's reading and parsing wait until "srst" is out.
TEST(QuorumscopeTest, TheLinesOfACollectionComeInTheirOrder) {
  // Heads both replies below, and each case expects one format warning from the parser, which is a
  // line that has to be held back until "srst" is out.
  const std::string version = "zk_version\t3.8.0-1, built on 2022-02-25 08:49 UTC";
  // The lines of each step go out together: the exchange's start, then the
  // reply's with the reset's start, then the reset's end.
  struct Case {
    const char* name;
    logger::LogLevel level;
    std::string mntr;
    std::vector<std::string> lines;  // each line from its level on, fields cut
    // How many separate writes carry the lines. A served collection at debug level makes three; at
    // info level the last group holds nothing, since its single line is a debug one, which leaves
    // two. When parsing fails there is no reset, and the error is written after the held lines are
    // released.
    size_t writes;
  } cases[] = {
      {"served", logger::LogLevel::Debug, version + "\nzk_znode_count\t5\n",
       {"level=info msg=\"Fetching metrics from Zookeeper\"", "level=debug msg=\"Connecting to Zookeeper at ADDR\"",
        "level=debug msg=\"Sending four letter word\"", "level=debug msg=\"Successfully retrieved reply\"",
        "level=warning msg=\"Unexpected format of returned data, expected tab-separated key/value.\"", "level=info msg=\"Resetting Zookeeper statistics\"",
        "level=debug msg=\"Connecting to Zookeeper at ADDR\"", "level=debug msg=\"Sending four letter word\"",
        "level=debug msg=\"Successfully retrieved reply\""},
       3},
      {"served, info", logger::LogLevel::Info, version + "\nzk_znode_count\t5\n",
       {"level=info msg=\"Fetching metrics from Zookeeper\"",
        "level=warning msg=\"Unexpected format of returned data, expected tab-separated key/value.\"",
        "level=info msg=\"Resetting Zookeeper statistics\""},
       2},
      {"not parsed", logger::LogLevel::Debug, version + "\nzk_avg_latency\tnan\n",
       {"level=info msg=\"Fetching metrics from Zookeeper\"", "level=debug msg=\"Connecting to Zookeeper at ADDR\"",
        "level=debug msg=\"Sending four letter word\"", "level=debug msg=\"Successfully retrieved reply\"",
        "level=warning msg=\"Unexpected format of returned data, expected tab-separated key/value.\"",
        "level=error msg=\"error scraping zookeeper data \""},
       3},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    zk.Answer("mntr", ZkAnswer::Reply(c.mntr));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    testsupport::LogCapture log(c.level);
    // A new collector starts with last_served_ false, so no connection is begun ahead and the
    // reset's connection is made after its own log line.
    Quorumscope q;
    Collect(q, zk.address());
    std::vector<std::string> got;
    // Taken by value because the line is cut down in place before it is compared.
    for (std::string line : log.Lines()) {
      if (auto at = line.find("level="); at != std::string::npos) line.erase(0, at);
      // The search for the closing quote starts five characters after the start of msg=", that is
      // at the message's first character. So level=error msg="a" error="b" becomes level=error
      // msg="a".
      if (auto quote = line.find('"', line.find("msg=\"") + 5); quote != std::string::npos) line.erase(quote + 1);
      // The fake's address is known only at run time, so it is swapped for a fixed word. It sits
      // inside the message and has therefore survived the cut above.
      if (auto addr = line.find(zk.address()); addr != std::string::npos) line.replace(addr, zk.address().size(), "ADDR");
      got.push_back(line);
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(log.Writes(), c.writes) << c.name;
  }
}

// The cases reach three branches of MntrCollect: an exchange that fails (nobody listening, or a
// connection reset midway), a reply that is a refusal, and a reply that does not parse. In the
// reset case the text received so far is a valid line, yet it must not be used, because the
// exchange did not end well.
TEST(QuorumscopeTest, AFailedCollectionHandsOverUpZeroAlone) {
  // Kept without the newline that the server sends, since the collector trims the reply before
  // logging it in the error field.
  const std::string refusal = "mntr is not executed because it is not in the whitelist.";
  struct Case {
    const char* name;
    bool listening;
    ZkAnswer mntr;
    std::string error_line;
  } cases[] = {
      {"not listening", false, ZkAnswer::Reply(""), "level=error msg=\"Failed to fetch metrics\""},
      {"nan", true, ZkAnswer::Reply("zk_avg_latency\tnan\n"), "level=error msg=\"error scraping zookeeper data \""},
      {"mntr refused", true, ZkAnswer::Reply(refusal + "\n"),
       "level=error msg=\"Failed to fetch metrics\" error=\"" + refusal + "\""},
      {"reset mid-reply", true, {ZkAnswer::Kind::kReset, "zk_avg_latency\t1\n", {}},
       "level=error msg=\"Failed to fetch metrics\""},
  };
  for (const auto& c : cases) {
    // Held by pointer so that the fake can be destroyed before the collection, which leaves an
    // address where nothing listens. The address is copied first for that reason.
    auto zk = std::make_unique<FakeZookeeper>();
    const std::string address = zk->address();
    zk->Answer("mntr", c.mntr);
    if (!c.listening) zk.reset();
    testsupport::LogCapture log;
    testsupport::CaptureFd out(1);
    Quorumscope q;
    // The whole list is compared, so a figure handed over next to the zero would fail the test as
    // well.
    EXPECT_EQ(Collect(q, address), std::vector<std::string>{"zookeeper_up{} 0 gauge"}) << c.name;
    EXPECT_TRUE(Logged(log, c.error_line)) << c.name << "\n" << log.Text();
    if (zk) {
      EXPECT_EQ(zk->Received(), std::vector<std::string>{"mntr"}) << c.name;  // no "srst"
    }
  }
}

// The other options keep their defaults. The reset has to stay on, because MntrCollect begins a
// connection ahead only when a reset is going to follow.
CollectorOptions AheadOptions(AheadAt at) {
  CollectorOptions options;
  options.reset_connection_ahead = at;
  return options;
}

// Once a collection was served, the next begins its reset's connection
// while "mntr" is answered (at either moment); nothing is sent on it
// unless "mntr" is served.
// After a failure the next collection begins none: a server that fails
// every scrape sees no connection that sends nothing.
TEST(QuorumscopeTest, TheResetsConnectionIsBegunAheadOnceACollectionWasServed) {
  for (AheadAt at : {AheadAt::kCommandWritten, AheadAt::kFirstBytes}) {
    SCOPED_TRACE(at == AheadAt::kFirstBytes ? "ahead at the reply's first bytes" : "ahead once mntr is written");
    FakeZookeeper zk;
    const ZkAnswer served = ZkAnswer::Reply(testsupport::ZookeeperFixture("leader"));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    testsupport::LogCapture log;
    testsupport::CaptureFd out(1);
    // One collector serves all the steps: whether a connection is begun ahead depends on the
    // last_served_ left by the step before.
    Quorumscope q(config::kZookeeperAddressPath, AheadOptions(at));
    struct Step {
      const char* name;
      ZkAnswer mntr;
      size_t samples;
      // An empty string stands for a connection that was accepted but sent nothing. A connection
      // begun ahead and then used shows as "srst" and adds no entry, which is why the first two
      // steps expect the same list.
      std::vector<std::string> received;  // by the connections of this step, in the order accepted
    } steps[] = {
        {"first", served, 18, {"mntr", "srst"}},
        {"after one served: the reset's connection ahead", served, 18, {"mntr", "srst"}},
        {"mntr cut off: the connection ahead sends nothing", {ZkAnswer::Kind::kReset, "zk_avg_latency\t1\n", {}}, 1,
         {"mntr", ""}},
        {"after a failure: none ahead", {ZkAnswer::Kind::kReset, "zk_avg_latency\t1\n", {}}, 1, {"mntr"}},
        {"served again", served, 18, {"mntr", "srst"}},
        {"and ahead again", {ZkAnswer::Kind::kReset, "zk_avg_latency\t1\n", {}}, 1, {"mntr", ""}},
    };
    // The fake's record grows over the whole loop, so this marks where the current step's part
    // begins. After the two served steps it is 4, and the third step's entries are at 4 and 5.
    size_t seen = 0;
    for (const auto& step : steps) {
      zk.Answer("mntr", step.mntr);
      EXPECT_EQ(Collect(q, zk.address()).size(), step.samples) << step.name;
      // A connection begun ahead and left unused may reach the fake's accept
      // only after the collection has ended.
      const int expected = static_cast<int>(seen + step.received.size());
      // Waits up to five seconds (500 times 10 ms) and goes on as soon as the expected number is
      // reached. If it never is, the size check below reports it.
      for (int i = 0; i < 500 && zk.Accepted() < expected; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto received = zk.Received();
      // Must end the test on a mismatch: the range below starts at begin() + seen, which is valid
      // only if the record has at least that many entries.
      ASSERT_EQ(received.size(), seen + step.received.size()) << step.name;
      EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<ptrdiff_t>(seen), received.end()),
                step.received)
          << step.name;
      seen = received.size();
    }
    // The fake may notice a close a little after the client made it, so up to a second is allowed
    // before the count is checked. A connection begun ahead and never used has to be closed too.
    for (int i = 0; i < 100 && zk.Open() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zk.Open(), 0);
  }
}

// When the connection ahead is begun: as soon as "mntr" is written, or
// only once the reply has begun. A server that has not answered "mntr" yet
// then has one connection of the collection, not two. (An empty reply
// still counts as figures of zero; its reset then makes its own
// connection.)
TEST(QuorumscopeTest, TheResetsConnectionIsBegunWhenItsOptionSays) {
  // The first collection accounts for two connections, "mntr" and "srst". The second adds one for
  // "mntr", which gives 3, and one more when the reset's connection is begun as soon as the word
  // is written, which gives 4.
  const struct {
    AheadAt at;
    int accepted_before_the_reply;  // with the first collection's two
  } cases[] = {{AheadAt::kCommandWritten, 4}, {AheadAt::kFirstBytes, 3}};
  for (const auto& c : cases) {
    FakeZookeeper zk;
    zk.Answer("mntr", ZkAnswer::Reply(testsupport::ZookeeperFixture("leader")));
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    testsupport::LogCapture log;
    testsupport::CaptureFd out(1);
    Quorumscope q(config::kZookeeperAddressPath, AheadOptions(c.at));
    ASSERT_EQ(Collect(q, zk.address()).size(), 18u);  // served: the next collection connects ahead
    // The fake now accepts "mntr" and withholds its answer, which freezes the collection at the
    // moment under test until ReleaseAll is called.
    zk.Answer("mntr", {ZkAnswer::Kind::kHang, "", {}});
    size_t samples = 0;
    // On a thread of its own, because the call blocks until the reply is released. The thread
    // writes samples and this one reads it after join, so the variable needs no lock.
    std::thread collecting([&] { samples = Collect(q, zk.address()).size(); });
    for (int i = 0; i < 500 && zk.Accepted() < c.accepted_before_the_reply; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop above stops at the expected count, so it cannot see a connection too many. This
    // pause gives a surplus one time to arrive, which matters most where 3 are expected and an
    // early connection would make it 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a connection ahead to arrive
    // An EXPECT and not an ASSERT: returning from here would destroy a thread that is still
    // joinable, which ends the whole program.
    EXPECT_EQ(zk.Accepted(), c.accepted_before_the_reply) << c.accepted_before_the_reply;
    zk.ReleaseAll();  // the reply ends empty
    collecting.join();
    EXPECT_EQ(samples, 18u);
    for (int i = 0; i < 100 && zk.Open() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The same record at both moments. A connection begun ahead carries the "srst" and is not
    // joined by a second one.
    EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst", "mntr", "srst"}));
    EXPECT_EQ(zk.Open(), 0);
  }
}

// A reset can fail in two ways that ResetAnswered tells apart: the exchange breaks off, or it ends
// well with a refusal as its text. The figures are handed over before that answer is read, so
// neither case may take any of the eighteen back.
TEST(QuorumscopeTest, AFailedResetKeepsTheFiguresAndWarns) {
  struct Case {
    ZkAnswer srst;
  } cases[] = {
      {{ZkAnswer::Kind::kReset, "", {}}},
      {ZkAnswer::Reply("srst is not executed because it is not in the whitelist.\n")},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    zk.Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\n"));
    zk.Answer("srst", c.srst);
    testsupport::LogCapture log;
    Quorumscope q;
    EXPECT_EQ(Collect(q, zk.address()).size(), 18u);
    // The warning has to be the last line and carries no field, even when the server gave a
    // reason.
    EXPECT_EQ(log.Lines().back(), "level=warning msg=\"Failed to reset statistics\"");
  }
}

// A reply that parses but has no key the collector knows leaves the figures at zero. The state 0
// is then labelled "unknown", zookeeper_up is still 1, and the reset follows as after any served
// reply.
TEST(QuorumscopeTest, AReplyWithoutKnownKeysStillCounts) {
  FakeZookeeper zk;
  zk.Answer("mntr", ZkAnswer::Reply("something\telse\n"));
  testsupport::LogCapture log;
  Quorumscope q;
  auto samples = Collect(q, zk.address());
  ASSERT_EQ(samples.size(), 18u);
  EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
  EXPECT_EQ(samples[8], "zookeeper_server_state{state=unknown} 0 untyped");
  EXPECT_EQ(zk.Received(), (std::vector<std::string>{"mntr", "srst"}));
}

// Through the metrics registry, which checks every sample against the
// descriptors the collector announced.
TEST(QuorumscopeTest, WritesTheFamiliesInNameOrder) {
  FakeZookeeper zk;
  // Values picked for the text encoder: 0.0 must come out as 0, and 1500000 as 1.5e+06.
  zk.Answer("mntr", ZkAnswer::Reply("zk_packets_received\t1234\nzk_avg_latency\t0.0\nzk_server_state\tleader\n"
                                    "zk_approximate_data_size\t1500000\n"));
  testsupport::LogCapture log;
  // The collector reads the fake's address from a file of its own.
  const std::string address_file = ::testing::TempDir() + "quorumscope_name_order.yaml";
  ASSERT_TRUE(testsupport::WriteFile(address_file, "zookeeper_uri: " + zk.address() + "\n"));
  prom::Registry metrics;
  // Register returns an error when it fails, so a false result is the good one.
  ASSERT_FALSE(metrics.Register(std::make_shared<Quorumscope>(address_file)));
  auto gathered = prom::GatherSync(metrics);
  ASSERT_TRUE(gathered.errors.empty()) << gathered.errors[0].message();
  std::string text = prom::EncodeText(gathered.families, prom::EscapingScheme::kUnderscores);
  // Two neighbours in name order that the collector hands over far apart: the average latency is
  // its second sample and the data size its thirteenth. Finding them next to each other shows that
  // the output is sorted.
  EXPECT_NE(text.find("# HELP zookeeper_approximate_data_size Approximate size of data set\n"
                      "# TYPE zookeeper_approximate_data_size gauge\n"
                      "zookeeper_approximate_data_size 1.5e+06\n"
                      "# HELP zookeeper_avg_latency Average latency of requests\n"
                      "# TYPE zookeeper_avg_latency gauge\n"
                      "zookeeper_avg_latency 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE zookeeper_packets_received counter\nzookeeper_packets_received 1234\n"),
            std::string::npos);
  EXPECT_NE(text.find("# HELP zookeeper_server_state Server state (leader/follower)\n"
                      "# TYPE zookeeper_server_state untyped\n"
                      "zookeeper_server_state{state=\"leader\"} 2\n"),
            std::string::npos);
  // The collector hands over zookeeper_up first, so a text that begins with another family also
  // shows the sorting.
  EXPECT_TRUE(text.starts_with("# HELP zookeeper_approximate_data_size")) << text;

  // A failed collection passes the checks too, with zookeeper_up alone.
  testsupport::RefusingPort refusing;
  // The registered collector is kept. CurrentAddress loads the file at each collection, so
  // rewriting the file is enough to send the next one to the refusing port.
  ASSERT_TRUE(testsupport::WriteFile(address_file, "zookeeper_uri: " + refusing.address() + "\n"));
  gathered = prom::GatherSync(metrics);
  ASSERT_TRUE(gathered.errors.empty()) << gathered.errors[0].message();
  // Compared as a whole: a family without a sample must not leave its HELP or TYPE lines behind.
  EXPECT_EQ(prom::EncodeText(gathered.families, prom::EscapingScheme::kUnderscores),
            "# HELP zookeeper_up Exporter successful\n# TYPE zookeeper_up gauge\nzookeeper_up 0\n");
}

// Every family from its own key: a reply whose seventeen figures all differ,
// so that no two fields can be swapped unseen.
TEST(QuorumscopeTest, EachFamilyTakesItsOwnKey) {
  FakeZookeeper zk;
  // The figures run from 11 to 27 in family order. The server state takes the place of 18 and is a
  // word, which comes out as 3 for "follower".
  zk.Answer("mntr", ZkAnswer::Reply("zk_avg_latency\t11\n"
                                    "zk_max_latency\t12\n"
                                    "zk_min_latency\t13\n"
                                    "zk_packets_received\t14\n"
                                    "zk_packets_sent\t15\n"
                                    "zk_num_alive_connections\t16\n"
                                    "zk_outstanding_requests\t17\n"
                                    "zk_server_state\tfollower\n"
                                    "zk_znode_count\t19\n"
                                    "zk_watch_count\t20\n"
                                    "zk_ephemerals_count\t21\n"
                                    "zk_approximate_data_size\t22\n"
                                    "zk_open_file_descriptor_count\t23\n"
                                    "zk_max_file_descriptor_count\t24\n"
                                    "zk_followers\t25\n"
                                    "zk_synced_followers\t26\n"
                                    "zk_pending_syncs\t27\n"));
  testsupport::LogCapture log;
  Quorumscope q;
  EXPECT_EQ(Collect(q, zk.address()), (std::vector<std::string>{
                                          "zookeeper_up{} 1 gauge",
                                          "zookeeper_avg_latency{} 11 gauge",
                                          "zookeeper_max_latency{} 12 gauge",
                                          "zookeeper_min_latency{} 13 gauge",
                                          "zookeeper_packets_received{} 14 counter",
                                          "zookeeper_packets_sent{} 15 counter",
                                          "zookeeper_num_alive_connections{} 16 gauge",
                                          "zookeeper_outstanding_requests{} 17 gauge",
                                          "zookeeper_server_state{state=follower} 3 untyped",
                                          "zookeeper_znode_count{} 19 gauge",
                                          "zookeeper_watch_count{} 20 gauge",
                                          "zookeeper_ephemerals_count{} 21 gauge",
                                          "zookeeper_approximate_data_size{} 22 gauge",
                                          "zookeeper_open_file_descriptor_count{} 23 gauge",
                                          "zookeeper_max_file_descriptor_count{} 24 counter",
                                          "zookeeper_followers{} 25 gauge",
                                          "zookeeper_synced_followers{} 26 gauge",
                                          "zookeeper_pending_syncs{} 27 gauge",
                                      }));
}

// A member without a quorum answers every word with one sentence: the
// collection serves no figure ZooKeeper did not report, and resets nothing.
TEST(QuorumscopeTest, AServerThatIsNotServingYieldsItsStateAlone) {
  // With no quorum the answer is a sentence and not figures, so it has to be recognised before the
  // parser sees it; the newline at its end is trimmed for the comparison. The state family is
  // handed over with 0, and the other figures are left out instead of being shown as zeros.
  FakeZookeeper zk;
  zk.Answer("mntr", ZkAnswer::Reply("This ZooKeeper instance is not currently serving requests\n"));
  testsupport::LogCapture log;
  Quorumscope q;
  EXPECT_EQ(Collect(q, zk.address()), (std::vector<std::string>{
                                          "zookeeper_up{} 1 gauge",
                                          "zookeeper_server_state{state=unknown} 0 untyped",
                                      }));
  EXPECT_EQ(zk.Received(), std::vector<std::string>{"mntr"});
  EXPECT_EQ(log.Lines().back(),
            "level=warning msg=\"Zookeeper is not serving requests, no figures to report\" "
            "data=\"This ZooKeeper instance is not currently serving requests\"");
}

// The address file flips between two servers while collections overlap:
// each collection sends its "srst" where it sent its "mntr", so each server
// gets exactly as many of one as of the other.
TEST(QuorumscopeTest, BothExchangesOfACollectionGoToTheAddressItRead) {
  // Two servers are needed to see a mix-up: if a collection read the address again before its
  // reset, one server would get an "srst" for a "mntr" the other had answered.
  FakeZookeeper x, y;
  for (FakeZookeeper* zk : {&x, &y}) {
    zk->Answer("mntr", ZkAnswer::Reply("zk_server_state\tleader\n"));
    zk->Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
  }
  const std::string address_file = ::testing::TempDir() + "quorumscope_flipping.yaml";
  ASSERT_TRUE(testsupport::WriteFile(address_file, "zookeeper_uri: " + x.address() + "\n"));
  testsupport::LogCapture log;
  Quorumscope q(address_file);
  std::atomic<bool> done{false};
  // Nothing between here and the join may leave the test early, since destroying a joinable
  // std::thread ends the program.
  std::thread flipper([&] {
    for (int i = 0; !done; i++) {  // whole files only: written aside, then renamed over
      // The file names x at the start, so the first round (i = 0) writes y, the next x, and so on.
      testsupport::WriteFile(address_file + ".new", "zookeeper_uri: " + (i % 2 ? x : y).address() + "\n");
      std::rename((address_file + ".new").c_str(), address_file.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  boost::asio::io_context ioc;
  Samples samples;
  constexpr int kCollections = 400;
  for (int i = 0; i < kCollections; i++) {
    // All the collections are queued before a thread runs the io_context. That lets them overlap,
    // and it gives run() work to do, as it returns at once when there is none.
    boost::asio::co_spawn(ioc, q.Collect(samples), boost::asio::detached);
  }
  // Two threads run the same io_context, so collections really do run in parallel on one collector
  // and one sink. This is what puts the lock on the last address, and the one in Samples, to use.
  std::thread second([&] { ioc.run(); });
  ioc.run();
  second.join();
  // Set once both run() calls have returned, so the file keeps flipping for as long as any
  // collection is at work.
  done = true;
  flipper.join();
  auto count = [](FakeZookeeper& zk, const std::string& word) {
    auto received = zk.Received();
    return std::count(received.begin(), received.end(), word);
  };
  // Holds even when exchanges time out, provided the word was received: a collection sends "mntr"
  // once and does not retry.
  EXPECT_EQ(count(x, "mntr") + count(y, "mntr"), kCollections);
  // A collection whose "mntr" failed sends no "srst": on a machine loaded
  // enough (under a sanitizer) for an exchange to pass its deadline, only
  // the sum can be checked, and that no server got more resets than reads.
  const auto lines = log.Lines();
  // Matches the message of a failed "mntr" alone. A failed reset logs other words, and its "srst"
  // was sent, so it must not be taken off the sum.
  const auto failed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Failed to fetch metrics") != std::string::npos;
  });
  EXPECT_EQ(count(x, "srst") + count(y, "srst"), kCollections - failed);
  if (failed == 0) {
    EXPECT_EQ(count(x, "srst"), count(x, "mntr"));
    EXPECT_EQ(count(y, "srst"), count(y, "mntr"));
  } else {
    // A failed collection adds one to the "mntr" count of its server and nothing to the "srst"
    // count, so on either server the resets may fall short of the reads but not pass them.
    EXPECT_LE(count(x, "srst"), count(x, "mntr"));
    EXPECT_LE(count(y, "srst"), count(y, "mntr"));
  }
}

// Collects once through `options`, with the address file naming `address`.
std::vector<std::string> CollectThrough(const std::string& address, CollectorOptions options) {
  const std::string address_file = ::testing::TempDir() + "quorumscope_sources.yaml";
  EXPECT_TRUE(testsupport::WriteFile(address_file, "zookeeper_uri: " + address + "\n"));
  Quorumscope q(address_file, std::move(options));
  Samples samples;
  testsupport::RunToEnd(q.Collect(samples));
  return samples.list;
}

// Points the AdminServer at the fake that also plays the client port, so a single record shows the
// order of words and paths. The result is dereferenced without a check, as the URL is built in a
// form the parser accepts.
CollectorOptions Through(Source source, const FakeZookeeper& admin) {
  CollectorOptions options;
  options.source = source;
  options.admin_url = *ParseAdminUrl("http://" + admin.address() + "/commands");
  return options;
}

// Ends in a newline as a reply does; a test that compares it with a log line has to trim it first.
const std::string kRefusal = "mntr is not executed because it is not in the whitelist.\n";
const std::string kStatReset = R"({"command" : "stat_reset", "error" : null})";

// The AdminServer's monitor answer yields what mntr yields, and its
// stat_reset follows; the source family says which source served.
TEST(QuorumscopeSourcesTest, TheAdminServerServesTheFamiliesOfMntr) {
  FakeZookeeper zk;  // both the client port and the AdminServer
  zk.Answer("/commands/monitor", ZkAnswer::Http(200, testsupport::ZookeeperFixture("standalone", "monitor.json")));
  zk.Answer("/commands/stat_reset", ZkAnswer::Http(200, kStatReset));
  testsupport::LogCapture log;
  auto samples = CollectThrough(zk.address(), Through(Source::kAdmin, zk));
  // One more than with the default source: SourceServed adds its sample after the figures, so it
  // is the last, at index 18.
  ASSERT_EQ(samples.size(), 19u) << log.Text();
  EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
  EXPECT_EQ(samples[8], "zookeeper_server_state{state=standalone} 1 untyped");
  EXPECT_EQ(samples[9], "zookeeper_znode_count{} 5 gauge");
  EXPECT_EQ(samples[18], "zookeeper_source{source=admin} 1 gauge");
  EXPECT_EQ(zk.Received(), (std::vector<std::string>{"/commands/monitor", "/commands/stat_reset"}));
}

// With the reset off, a collection only reads: no "srst", no "stat_reset",
// and the same figures.
TEST(QuorumscopeSourcesTest, WithTheResetOffACollectionOnlyReads) {
  struct Case {
    Source source;
    std::vector<std::string> received;
  } cases[] = {
      {Source::kFourLetterWords, {"mntr"}},
      {Source::kAdmin, {"/commands/monitor"}},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    zk.Answer("mntr", ZkAnswer::Reply(testsupport::ZookeeperFixture("standalone")));
    zk.Answer("/commands/monitor", ZkAnswer::Http(200, testsupport::ZookeeperFixture("standalone", "monitor.json")));
    CollectorOptions options = Through(c.source, zk);
    // With the reset off MntrCollect holds no lines back and hands the figures over straight after
    // parsing, then returns before it makes a second exchange. AdminCollect likewise returns once
    // the figures are served.
    options.reset_statistics = false;
    testsupport::LogCapture log;
    auto samples = CollectThrough(zk.address(), options);
    // At least eighteen, because the two sources differ: the four-letter words give 18 samples,
    // and the AdminServer gives 19 with the source family.
    ASSERT_GE(samples.size(), 18u) << log.Text();
    EXPECT_EQ(samples[0], "zookeeper_up{} 1 gauge");
    EXPECT_EQ(zk.Received(), c.received);
    EXPECT_EQ(log.Text().find("Resetting Zookeeper statistics"), std::string::npos) << log.Text();
  }
}

TEST(QuorumscopeSourcesTest, AutoTakesTheFirstSourceThatServes) {
  struct Case {
    const char* name;
    // Where one of these is left empty the fake is given no answer for that word or path, and the
    // received list shows that it was not asked for.
    std::optional<ZkAnswer> mntr, monitor, srvr;
    bool admin_listening;
    std::vector<std::string> received;
    std::string source;
    // Counts zookeeper_up and the source as well. A full set is 19; a complete "srvr" reply gives
    // 1 + 9 + 1 = 11; and one holding just "Mode: leader" gives 3, namely up, the state and the
    // source.
    size_t samples;
  } cases[] = {
      {"mntr allowed", ZkAnswer::Reply("zk_server_state\tleader\n"), {}, {}, true, {"mntr", "srst"}, "mntr", 19},
      {"mntr refused, AdminServer on", ZkAnswer::Reply(kRefusal),
       ZkAnswer::Http(200, R"({"server_state" : "follower"})"), {}, true,
       {"mntr", "/commands/monitor", "/commands/stat_reset"}, "admin", 19},
      // srvr feeds nine families (and zookeeper_up), and nothing is reset.
      {"mntr refused, AdminServer off", ZkAnswer::Reply(kRefusal), {},
       ZkAnswer::Reply(testsupport::ZookeeperFixture("standalone", "srvr")), false, {"mntr", "srvr"}, "srvr", 11},
      {"mntr refused, AdminServer answers 404", ZkAnswer::Reply(kRefusal), ZkAnswer::Http(404, "{}"),
       ZkAnswer::Reply("Mode: leader\n"), true, {"mntr", "/commands/monitor", "srvr"}, "srvr", 3},
  };
  for (const auto& c : cases) {
    FakeZookeeper zk;
    testsupport::RefusingPort no_admin;
    if (c.mntr) zk.Answer("mntr", *c.mntr);
    if (c.monitor) zk.Answer("/commands/monitor", *c.monitor);
    if (c.srvr) zk.Answer("srvr", *c.srvr);
    // Both kinds of reset are given an answer whatever the case, so the record of received words
    // depends on what the collector asked for and not on what the fake was ready to answer.
    zk.Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    zk.Answer("/commands/stat_reset", ZkAnswer::Http(200, kStatReset));
    CollectorOptions options = Through(Source::kAuto, zk);
    if (!c.admin_listening) options.admin_url = *ParseAdminUrl("http://" + no_admin.address() + "/commands");
    testsupport::LogCapture log;
    auto samples = CollectThrough(zk.address(), options);
    ASSERT_EQ(samples.size(), c.samples) << c.name << "\n" << log.Text();
    // Together with the exact count this shows that a source which was refused or did not answer
    // left no zookeeper_up 0 behind before the next one was tried.
    EXPECT_EQ(samples.front(), "zookeeper_up{} 1 gauge") << c.name;
    EXPECT_EQ(samples.back(), "zookeeper_source{source=" + c.source + "} 1 gauge") << c.name;
    EXPECT_EQ(zk.Received(), c.received) << c.name;
  }
}

TEST(QuorumscopeSourcesTest, SrvrFeedsOnlyTheFamiliesItCarries) {
  FakeZookeeper zk;
  testsupport::RefusingPort no_admin;
  zk.Answer("mntr", ZkAnswer::Reply(kRefusal));
  // The latencies come as min/avg/max but are handed over as avg, max, min, so 1/2.5/3 must turn
  // into 2, 3, 1, the 2 being 2.5 cut by Samples. The version and the Zxid feed no family.
  zk.Answer("srvr", ZkAnswer::Reply("Zookeeper version: 3.8.0\nLatency min/avg/max: 1/2.5/3\nReceived: 4\nSent: 5\n"
                                    "Connections: 6\nOutstanding: 7\nZxid: 0x0\nMode: follower\nNode count: 9\n"));
  CollectorOptions options;
  options.source = Source::kAuto;
  options.admin_url = *ParseAdminUrl("http://" + no_admin.address() + "/commands");
  testsupport::LogCapture log;
  EXPECT_EQ(CollectThrough(zk.address(), options), (std::vector<std::string>{
                                                       "zookeeper_up{} 1 gauge",
                                                       "zookeeper_avg_latency{} 2 gauge",
                                                       "zookeeper_max_latency{} 3 gauge",
                                                       "zookeeper_min_latency{} 1 gauge",
                                                       "zookeeper_packets_received{} 4 counter",
                                                       "zookeeper_packets_sent{} 5 counter",
                                                       "zookeeper_num_alive_connections{} 6 gauge",
                                                       "zookeeper_outstanding_requests{} 7 gauge",
                                                       "zookeeper_server_state{state=follower} 3 untyped",
                                                       "zookeeper_znode_count{} 9 gauge",
                                                       "zookeeper_source{source=srvr} 1 gauge",
                                                   }));
}

// What goes wrong with the AdminServer shows as it does with mntr: up 0
// and the reason, or the state alone for a server that is not serving.
TEST(QuorumscopeSourcesTest, AnAdminServerThatFailsShowsAsUpZero) {
  // The two size cases go past the limit in different ways: one announces a body of (16 << 20) + 1
  // = 16777217 bytes, the other announces no length and keeps sending, so the limit has to hold
  // while reading too.
  struct Case {
    const char* name;
    std::optional<ZkAnswer> monitor;
    std::vector<std::string> samples;
    std::string error;  // what the log's last line holds
  } cases[] = {
      {"not listening", std::nullopt, {"zookeeper_up{} 0 gauge"}, "connect: connection refused"},
      {"404", ZkAnswer::Http(404, ""), {"zookeeper_up{} 0 gauge"}, "status 404"},
      {"not JSON", ZkAnswer::Http(200, "<html/>"), {"zookeeper_up{} 0 gauge"}, "monitor reply: not JSON"},
      {"garbage", ZkAnswer::Reply(testsupport::Garbage(4096)), {"zookeeper_up{} 0 gauge"}, "read: "},
      {"hangs", ZkAnswer{ZkAnswer::Kind::kHang, "", {}}, {"zookeeper_up{} 0 gauge"}, "i/o timeout"},
      {"a length past 16 MiB", ZkAnswer::Http(200, std::string((16 << 20) + 1, ' ')), {"zookeeper_up{} 0 gauge"},
       "read: body limit exceeded"},
      {"no length, a body past 16 MiB", ZkAnswer{ZkAnswer::Kind::kFlood, "HTTP/1.1 200 OK\r\n\r\n", {}},
       {"zookeeper_up{} 0 gauge"}, "read: body limit exceeded"},
      {"not serving",
       ZkAnswer::Http(200, R"({"command" : "monitor", "error" : "This ZooKeeper instance is not currently serving requests"})"),
       {"zookeeper_up{} 1 gauge", "zookeeper_server_state{state=unknown} 0 untyped",
        "zookeeper_source{source=admin} 1 gauge"},
       "not currently serving"},
  };
  for (const auto& c : cases) {
    auto zk = std::make_unique<FakeZookeeper>();
    testsupport::RefusingPort refusing;
    if (c.monitor) zk->Answer("/commands/monitor", *c.monitor);
    CollectorOptions options = Through(Source::kAdmin, *zk);
    // An absent answer means that nobody listens: the URL is moved to a port that refuses
    // connections, since the fake itself would accept one.
    if (!c.monitor) options.admin_url = *ParseAdminUrl("http://" + refusing.address() + "/commands");
    testsupport::LogCapture log;
    EXPECT_EQ(CollectThrough(zk->address(), options), c.samples) << c.name;
    // With the AdminServer as the only source the reason is in the last line written. In the "not
    // serving" case it is the server's sentence, logged as a data field with a warning.
    EXPECT_NE(log.Lines().back().find(c.error), std::string::npos) << c.name << "\n" << log.Text();
    // Neither a failure nor a server that is not serving may lead to a reset, since no figures
    // were read from it.
    for (const auto& got : zk->Received()) EXPECT_NE(got, "/commands/stat_reset") << c.name;
    zk->ReleaseAll();
  }
}

// The default source reports a refused mntr exactly as it always has.
TEST(QuorumscopeSourcesTest, TheDefaultSourceReportsARefusedMntrAsBefore) {
  // Here the refusal ends the collection, as MntrCollect is called with refusal_fails set. With
  // "auto" the same reply hands over nothing and sends the collection on to the next source.
  FakeZookeeper zk;
  zk.Answer("mntr", ZkAnswer::Reply(kRefusal));
  testsupport::LogCapture log;
  Quorumscope q;
  EXPECT_EQ(Collect(q, zk.address()), std::vector<std::string>{"zookeeper_up{} 0 gauge"});
  EXPECT_EQ(log.Lines().back(), "level=error msg=\"Failed to fetch metrics\" error=\"" +
                                    std::string(core::TrimSpace(kRefusal)) + "\"");
}

TEST(QuorumscopeSourcesTest, SourcesAndAdminUrlsAreReadStrictly) {
  for (const char* word : {"four-letter words", "admin", "auto"}) EXPECT_TRUE(ParseSource(word).ok()) << word;
  // The comparison is exact, so a capital letter, a missing hyphen or the name of a command is
  // refused, and so is an empty word.
  for (const char* word : {"", "Auto", "mntr", "four letter words"}) {
    auto s = ParseSource(word);
    ASSERT_FALSE(s.ok()) << word;
    EXPECT_NE(s.error().message().find("it must be \"four-letter words\", \"admin\" or \"auto\""), std::string::npos);
  }
  struct Case {
    const char* url;
    const char* text;  // empty when refused
  } cases[] = {
      {"http://zk1:8080/commands", "http://zk1:8080/commands"},
      {"http://zk1/commands/", "http://zk1:80/commands"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://10.0.0.1:18080", "http://10.0.0.1:18080"},
      {"https://zk1:8443/commands", "https://zk1:8443/commands"},
      {"https://zk1/commands", "https://zk1:443/commands"},
      {"https:/zk1/commands", ""},
      {"ftp://zk1/", ""},
      {"http://user@zk1/", ""},
      {"http://zk1/commands?x=1", ""},
      {"http://zk1/a b", ""},
      {"http://zk1:99999/", ""},
      {"http://:8080/", ""},
      {"http://zk1/a%00\n", ""},
  };
  for (const auto& c : cases) {
    auto url = ParseAdminUrl(c.url);
    if (*c.text == '\0') {
      EXPECT_FALSE(url.ok()) << c.url;
    } else {
      // Ends the test on a refused URL, since the next line dereferences the result.
      ASSERT_TRUE(url.ok()) << c.url << ": " << url.error().message();
      EXPECT_EQ(url->Text(), c.text);
    }
  }
  // The client port 2181 is dropped and only the host is kept. An address with no host, as below,
  // has nothing to build a URL from and gives an error.
  EXPECT_EQ(DefaultAdminUrl("zk1:2181")->Text(), "http://zk1:8080/commands");
  EXPECT_FALSE(DefaultAdminUrl(":2181").ok());
}

}  // namespace
}  // namespace metrics
