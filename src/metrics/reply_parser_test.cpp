#include "src/metrics/reply_parser.h"
#include "src/metrics/reply_parser_reference.h"

#include <bit>
#include <random>
#include <span>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/core/text.h"
#include "src/logger/held_lines.h"
#include "tests/support/capture_fd.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/log_capture.h"

namespace metrics {
namespace {

const std::string kUnexpected = "Unexpected format of returned data, expected tab-separated key/value.";

TEST(ParseFloatTest, ReadsTheNumberSyntax) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"7", 7},          {"-7.5", -7.5},      {"+1e3", 1000},      {".5", 0.5},        {"5.", 5},
      {"0x1p-2", 0.25},  {"0X1.8P1", 3},      {"-0x10p0", -16},    {"1e-400", 0},      {"inf", INFINITY},
      {"-Infinity", -INFINITY}, {"+INF", INFINITY},
  };
  for (const auto& c : cases) {
    auto v = ParseFloat(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(*v, c.value) << c.text;
  }
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_TRUE(ParseFloat("4.9e-324").ok());  // subnormal, no message
}

// Short decimals are read without strtod: every one must come out as
// strtod reads it, to the bit.
TEST(ParseFloatTest, ReadsShortDecimalsAsStrtodDoes) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 200000; round++) {
    const size_t count = 1 + random() % 16;
    std::string text = random() % 2 ? "-" : "";
    const size_t point = random() % (count + 2);  // past the digits: none
    for (size_t i = 0; i < count; i++) {
      if (i == point) text += '.';
      text += static_cast<char>('0' + (random() % 4 == 0 ? 9 : random() % 10));
    }
    if (point == count) text += '.';
    auto v = ParseFloat(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*v), std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr))) << text;
  }
}

TEST(ParseFloatTest, RefusesOtherText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "parsing \"abc\": invalid syntax"},
      {"", "parsing \"\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},
      {"1_000", "parsing \"1_000\": invalid syntax"},
      {"1e", "parsing \"1e\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {"-nan", "parsing \"-nan\": invalid syntax"},
      {"nan(1)", "parsing \"nan(1)\": invalid syntax"},
      {"1e400", "parsing \"1e400\": value out of range"},
      {"-0x1p2000", "parsing \"-0x1p2000\": value out of range"},
  };
  for (const auto& c : cases) {
    auto v = ParseFloat(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message(), c.error);
  }
  testsupport::LogCapture log;
  EXPECT_EQ(ParseFloatOrZero("abc"), 0);
  EXPECT_EQ(log.Text(), "level=warning msg=\"Failed to parse to float64: parsing \\\"abc\\\": invalid syntax\"\n");
}

TEST(ParseMetricsTest, PicksTheFiguresOutOfAReply) {
  struct Case {
    std::string reply;
    double Metrics::*field;
    double value;
    int warnings;
  } cases[] = {
      {"zk_avg_latency\t7\nzk_server_state\tleader", &Metrics::avg_latency, 7, 0},
      {"zk_avg_latency\t7\nzk_server_state\tleader", &Metrics::server_state, 2, 0},
      {"zk_server_state\tstandalone", &Metrics::server_state, 1, 0},
      {"zk_server_state\tfollower", &Metrics::server_state, 3, 0},
      {"zk_server_state\tLeader", &Metrics::server_state, 0, 0},
      {"zk_server_state\tobserver extra words", &Metrics::server_state, 0, 0},
      {"zk_server_state", &Metrics::server_state, 0, 1},
      {"zk_znode_count   5", &Metrics::znode_count, 5, 0},
      {"zk_znode_count\t5\n\n\n   \nzk_znode_count\t6", &Metrics::znode_count, 6, 0},
      {"ZK_ZNODE_COUNT\t9", &Metrics::znode_count, 9, 0},
      {"ZK_ZNODE_COUNT\t9\nzk_znode_count\t4\nZk_Znode_Count\t8", &Metrics::znode_count, 4, 0},
      {"z\xe2\x84\xaa_znode_count\t3", &Metrics::znode_count, 3, 0},  // the Kelvin sign folds to k
      {"zk_max_latency\tabc", &Metrics::max_latency, 0, 1},
      {"zk_max_latency\t1\t2", &Metrics::max_latency, 0, 1},
      {"zk_packets_sent\xc2\xa0" "12", &Metrics::packets_sent, 12, 0},
      {"", &Metrics::avg_latency, 0, 0},
      // ZooKeeper 3.5 and later count a leader's followers as zk_learners;
      // zk_followers, where a reply has it, wins.
      {"zk_learners\t2", &Metrics::followers, 2, 0},
      {"ZK_LEARNERS\t2", &Metrics::followers, 2, 0},
      {"zk_followers\t4\nzk_learners\t2", &Metrics::followers, 4, 0},
      {"zk_learners\t2\nzk_followers\t4", &Metrics::followers, 4, 0},
      {"zk_learners\t2\nZK_FOLLOWERS\t0", &Metrics::followers, 0, 0},
      {"zk_learners\t2", &Metrics::synced_followers, 0, 0},
      // A key's last value counts: an earlier value that is no number does not.
      {"zz_other\tnan\nzk_avg_latency\t2\nzz_other\t1", &Metrics::avg_latency, 2, 0},
      {"zk_avg_latency\tinf\nzk_avg_latency\t3", &Metrics::avg_latency, 3, 0},
      // Values of keys that fill no field are still checked, short or long.
      {"zz_other\t-0.5\nzz_other\t1.\nzz_other\t0000000000000000001\nzk_avg_latency\t1", &Metrics::avg_latency, 1, 0},
      {"zz_other\t1e400\nzz_other\t-\nzz_other\t1.2.3\nzz_other\t.\nzz_other\t12a", &Metrics::avg_latency, 0, 5},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    auto m = ParseMetrics(c.reply);
    ASSERT_TRUE(m.ok()) << c.reply;
    EXPECT_EQ((*m).*c.field, c.value) << c.reply;
    EXPECT_EQ(static_cast<int>(log.Lines().size()), c.warnings) << c.reply << "\n" << log.Text();
  }
}

// The splitter reads plain ASCII lines several bytes at a time: every kind of
// separator and of odd byte is tried at every place of such a block.
TEST(ParseMetricsTest, SplitsAtEveryPlaceOfALine) {
  struct Case {
    const char* name;
    const char* key;
    const char* separator;
    const char* value;
    double want;
    int warnings;
  } cases[] = {
      {"tab", "zk_avg_latency", "\t", "7", 7, 0},
      {"ASCII white space run", "zk_avg_latency", " \v\f\r", "7", 7, 0},
      {"no-break space", "zk_avg_latency", "\xc2\xa0", "7", 7, 0},
      {"ideographic space", "ZK_AVG_LATENCY", "\xe3\x80\x80", "7", 7, 0},
      {"control byte ends no key", "zk_avg_latency\x01", "\t", "7", 0, 0},
      {"control byte ends no value", "zk_avg_latency", "\t", "7\x1f", 0, 1},
      {"DEL inside a key", "zk_avg\x7flatency", "\t", "7", 0, 0},
      {"letter beyond ASCII inside a key", "zk_avg_l\xc3\xa0tency", "\t", "7", 0, 0},
      {"a third field", "zk_avg_latency", "\t", "7\t8", 0, 1},
  };
  for (const auto& c : cases) {
    for (int pad = 0; pad <= 17; pad++) {
      const std::string line = std::string(pad, ' ') + c.key + c.separator + c.value + std::string(pad % 3, '\t');
      testsupport::LogCapture log;
      auto m = ParseMetrics("zz_before\t1\n" + line + "\nzz_after\t2");
      ASSERT_TRUE(m.ok()) << c.name << ", pad " << pad;
      EXPECT_EQ(m->avg_latency, c.want) << c.name << ", pad " << pad;
      EXPECT_EQ(static_cast<int>(log.Lines().size()), c.warnings) << c.name << ", pad " << pad << "\n" << log.Text();
    }
  }
}

TEST(ParseMetricsTest, ReportsAMalformedLineWhole) {
  testsupport::LogCapture log;
  ASSERT_TRUE(ParseMetrics("  a b c \t\nzk_server_state").ok());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "level=warning msg=\"" + kUnexpected + "\" data=\"  a b c \\t\"",
                             "level=warning msg=\"" + kUnexpected + "\" data=zk_server_state",
                         }));
}

TEST(ParseMetricsTest, FailsOnAValueThatIsNoFiniteNumber) {
  struct Case {
    const char* reply;
    const char* reason;
  } cases[] = {
      {"zk_avg_latency\tnan", "json: unsupported value: NaN"},
      {"zk_unknown_key\tinf", "json: unsupported value: +Inf"},
      {"zz\t-inf\naa\tNaN", "json: unsupported value: NaN"},  // the first in key order
      {"b\t-Infinity\nzk_avg_latency\t1", "json: unsupported value: -Inf"},
      {"b\t1\nb\tinf", "json: unsupported value: +Inf"},  // the last value of a key counts
      // Every key counts, also one that another key of its field outranks.
      {"zk_AVG_LATENCY\tnan\nzk_avg_latency\t1", "json: unsupported value: NaN"},
      {"zz_other\tnan\nzk_avg_latency\t-inf", "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    testsupport::CaptureFd out(1);
    auto m = ParseMetrics(c.reply);
    ASSERT_FALSE(m.ok()) << c.reply;
    EXPECT_EQ(m.error().message(), c.reason);
    EXPECT_EQ(out.Take(), std::string("Error encoding to JSON: ") + c.reason + "\n");
  }
}

// The quick look must never call sure a reply whose parse fails; it may be
// unsure of one that parses.
TEST(CannotFailToParseTest, IsSureOnlyOfRepliesThatParse) {
  struct Case {
    std::string reply;
    bool sure;
  } cases[] = {
      {"", true},
      {"zk_avg_latency\t1\nzk_server_state\tleader\n", true},
      {"zk_peer_state\tleading - broadcast\n", true},  // a lone sign begins no number
      {"zk_version\t3.8.0, built on 2024-12-29\n", true},
      {"zk_avg_latency\tnan", false},
      {"zk_avg_latency\tNaN\nzk_avg_latency\t1", false},  // a later value would undo it: unsure all the same
      {"b\t-Infinity", false},
      {"b \t+inf", false},
      {"b\vINF", false},
      {"zk_server_state\tnone", false},  // parses, but a quick look cannot tell
      {"b\t1\xc2\xa0nan", false},   // a wider character may be white space
      {"\xc3\xa9t\xc3\xa9\t1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CannotFailToParse(c.reply), c.sure) << c.reply;
  }
  // Every place of a value in a long reply, across the sixteen-byte steps.
  for (const char* value : {"nan", "-inf", "+Infinity", "Inf"}) {
    for (size_t pad = 1; pad < 40; pad++) {
      const std::string reply = std::string(pad, 'k') + "\t" + value + "\n" + std::string(40, 'z');
      EXPECT_FALSE(CannotFailToParse(reply)) << reply;
      bool parsed = true;
      {
        testsupport::CaptureFd out(1);  // the parse's line about the value
        parsed = ParseMetrics(reply).ok();
      }
      EXPECT_FALSE(parsed) << reply;
    }
  }
  for (const char* fixture : {"standalone", "leader", "follower"}) {
    EXPECT_TRUE(CannotFailToParse(testsupport::ZookeeperFixture(fixture))) << fixture;
  }
}

// Fewer than `most` words drawn from `pieces`, each followed by one of
// `separators`.
std::string RandomReply(std::mt19937& random, std::span<const char* const> pieces,
                        std::span<const char* const> separators, unsigned most) {
  std::string reply;
  const unsigned words = random() % most;
  for (unsigned w = 0; w < words; w++) {
    reply += pieces[random() % pieces.size()];
    reply += separators[random() % separators.size()];
  }
  return reply;
}

TEST(CannotFailToParseTest, HoldsOnRandomReplies) {
  // Lines of keys and values drawn from pieces that come close to a value
  // that is not finite, with every kind of white space between them.
  const char* pieces[] = {"zk_a", "1", "-", "+", "n", "i", "nan", "inf", "-Inf", "+NaN", "x", "\xc2\xa0", "1e999"};
  const char* spaces[] = {" ", "\t", "\n", "\r", "\v", "  ", "\t\t"};
  std::mt19937 random(7);
  testsupport::LogCapture log(logger::LogLevel::Error);  // the warn lines of the parses are not the point
  for (int round = 0; round < 100000; round++) {
    const std::string reply = RandomReply(random, pieces, spaces, 12);
    if (CannotFailToParse(reply)) {
      EXPECT_TRUE(ParseMetrics(reply).ok()) << reply;
    }
  }
}

TEST(ParseMetricsTest, ReadsRealReplies) {
  struct Case {
    const char* fixture;
    double state;
    double followers;
    double synced_followers;
    double open_fds;
    size_t warnings;
  } cases[] = {
      {"standalone", 1, 0, 0, 265, 1},
      {"leader", 2, 2, 2, 271, 2},
      {"follower", 3, 0, 0, 269, 2},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    std::string reply = testsupport::ZookeeperFixture(c.fixture);
    ASSERT_FALSE(reply.empty()) << c.fixture;
    auto m = ParseMetrics(reply);
    ASSERT_TRUE(m.ok()) << c.fixture;
    EXPECT_EQ(m->server_state, c.state);
    EXPECT_EQ(m->followers, c.followers);
    EXPECT_EQ(m->synced_followers, c.synced_followers);
    EXPECT_EQ(m->open_file_descriptor_count, c.open_fds);
    EXPECT_EQ(m->max_file_descriptor_count, 20000);
    EXPECT_EQ(m->znode_count, 5);
    // zk_version (and zk_peer_state of an ensemble member) hold blanks: one
    // warn line each, and no other.
    ASSERT_EQ(log.Lines().size(), c.warnings) << log.Text();
    EXPECT_NE(log.Lines()[0].find("data=\"zk_version\\t3.8.0"), std::string::npos) << log.Text();
  }
}


// What a parse tells: every figure to the bit, or the failure, then the log
// lines, with the warn lines held or not.
using Parser = core::Result<Metrics> (*)(std::string_view, logger::HeldLines*);
std::string OutcomeOf(Parser parse, std::string_view reply, bool hold, testsupport::LogCapture& log) {
  log.Clear();
  logger::HeldLines held;
  auto m = parse(reply, hold ? &held : nullptr);
  held.Release();
  std::string out;
  if (m.ok()) {
    for (auto figure : kFigures) out += std::to_string(std::bit_cast<uint64_t>((*m).*figure)) + " ";
  } else {
    out = "failed: " + m.error().message();
  }
  return out + "\n" + log.Text();
}

// The quick paths against the plain line-by-line and byte-by-byte code on
// one reply.
void ExpectSameAsThePlainWay(std::string_view reply, testsupport::LogCapture& log) {
  for (const bool hold : {false, true}) {
    ASSERT_EQ(OutcomeOf(ParseMetrics, reply, hold, log), OutcomeOf(ParseMetricsLineByLine, reply, hold, log))
        << "reply: " << core::Quote(reply) << (hold ? ", held" : "");
  }
  ASSERT_EQ(CannotFailToParse(reply), CannotFailToParseByteByByte(reply)) << "reply: " << core::Quote(reply);
}

TEST(ReplyParserQuickPathTest, AgreesWithThePlainWayOnOddLinesAtEveryPlace) {
  const char* lines[] = {
      "zk_avg_latency\t7",
      "zk_avg_latency\t7\r",
      "zk_avg_latency\r\t7",
      "zk_avg_latency\t\t7",
      "zk_avg_latency 7",
      "\tzk_avg_latency\t7",
      "zk_avg_latency\t7\t8",
      "zk_avg_latency",
      "zk_avg_latency\t",
      "\t7",
      "zk_avg\x01latency\t7",
      "zk_avg_latency\t7\x1f",
      "zk_avg\x7flatency\t7",
      "zk\x7f" "avg_latency\t7",
      "zk_avg_latency\xc2\xa0" "7",
      "zk_avg_latency\xe2\x80\x83" "7",
      "zk_avg_latency\xc2\x85" "7",
      "zk_avg_latency\t7\xc2\xa0",
      "zk_avg_latency\t\xe3\x80\x80" "7 ",
      "z\xe2\x84\xaa_avg_latency\t7",
      "zk_\xc5\xbf" "erver_state\tleader",
      "zk_avg_l\xc3\xa0tency\t7",
      "\xff\xfe\t1",
      "zk_avg_latency\t\xc3",
      "ZK_AVG_LATENCY\t1\nzk_avg_latency\t2\nZk_Avg_Latency\t3",
      "zk_avg_latencY\t4",
      "zk_avg_latencz\t4",
      "zk_avg_latenc\t4",
      "zk_avg_latency_\t4",
      "zk_open_file_descriptor_counT\t9\nzk_open_file_descriptor_coun\t8",
      "ZK_MAX_FILE_DESCRIPTOR_COUNT\t9\nzk_max_file_descriptor_counts\t8",
      "zk_avg_latency\tinf",
      "zk_avg_latency\tnan\nzk_avg_latency\t1",
      "zz_other\t+Inf",
      "zz_other\t-infinity\nzz_other\t0",
      "zz_other\tNaN\nzk_avg_latency\t-nan",
      "zk_avg_latency\t0x1p3",
      "zk_avg_latency\t-0x1.8P1",
      "zk_avg_latency\t0x10",
      "zk_avg_latency\t1e400",
      "zk_avg_latency\t-0",
      "zk_avg_latency\t.5\nzk_min_latency\t5.\nzk_max_latency\t00000000000000001",
      "zz_other\t0.0\nzz_other\t-1\nzz_other\t1.2.3\nzz_other\t-",
      "zk_server_state\tleader",
      "ZK_SERVER_STATE\tleader",
      "zk_server_state\tleader extra words",
      "zk_server_state leader",
      "zk_server_state",
      "zk_learners\t3\nzk_followers\t1",
      "zk_followers\t1\nZK_LEARNERS\t3",
      "",
      "\n",
      "\n\n",
      "  \n\t\n",
      "\v\f",
  };
  // A first line as long as needed to put the odd one at every place of a
  // window, and lines before and after it.
  testsupport::LogCapture log;
  testsupport::CaptureFd out(1);  // the lines about values that are not finite
  for (const char* line : lines) {
    for (size_t pad = 0; pad <= 70; pad++) {
      const std::string before = "zz_pad" + std::string(pad, 'x') + "\t1\n";
      for (const std::string& reply : {before + line, before + line + "\n", before + line + "\nzk_znode_count\t5",
                                       std::string(line) + "\n" + before}) {
        ExpectSameAsThePlainWay(reply, log);
      }
    }
  }
  // A line longer than a window, and one that ends in each place of one.
  for (size_t size = 60; size <= 200; size++) {
    ExpectSameAsThePlainWay("zk_" + std::string(size, 'k') + "\t" + std::string(size, '7') + "\nzk_avg_latency\t2", log);
  }
}

TEST(ReplyParserQuickPathTest, AgreesWithThePlainWayOnRealRepliesAndTheirPieces) {
  testsupport::LogCapture log;
  testsupport::CaptureFd out(1);
  for (const char* fixture : {"standalone", "leader", "follower"}) {
    const std::string reply = testsupport::ZookeeperFixture(fixture);
    ASSERT_FALSE(reply.empty()) << fixture;
    std::string crlf;
    for (char c : reply) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& whole : {reply, reply + "\n", crlf}) ExpectSameAsThePlainWay(whole, log);
    // Cut at many places: in a key, at its tab, in a value.
    for (size_t cut = 0; cut < reply.size(); cut += 37) ExpectSameAsThePlainWay(reply.substr(0, cut), log);
  }
}

TEST(ReplyParserQuickPathTest, AgreesWithThePlainWayOnRandomReplies) {
  const char* pieces[] = {"zk_avg_latency", "ZK_SERVER_STATE", "zk_server_state", "zk_learners", "zk_followers", "z\xe2\x84\xaa_followers",
                          "leader", "1", "-1", "0.0", "nan", "-Inf", "+inf", "0x1p-2", "1e999", "x",
                          "\xc2\xa0", "\xe2\x80\x83", "\xc2\x85", "\x01", "\xc3"};
  const char* spaces[] = {"\t", "\t", "\n", "\n", " ", "\r", "\v", "\t\t", "\r\n"};
  std::mt19937 random(11);
  testsupport::LogCapture log;
  testsupport::CaptureFd out(1);
  for (int round = 0; round < 20000; round++) {
    std::string reply = RandomReply(random, pieces, spaces, 40);
    if (!reply.empty() && random() % 2) reply.pop_back();  // the end of a word or a separator, half of the time
    ExpectSameAsThePlainWay(reply, log);
  }
}

}  // namespace
}  // namespace metrics
