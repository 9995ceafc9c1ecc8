/*
 * Tests the decoding of YAML text over a record that already holds defaults. Most tables go
 * through Check, which has DecodeAllWays decode the same text from a buffer, a stream and a
 * descriptor, then compares the record and the exact error text with what the case expects. The
 * expected record is a fresh Defaults() with the case's change applied, so fields the text does
 * not name are tested as well. Tests that need another schema, a single entry point or very large
 * alias inputs call the decoder directly.
 */
#include "platform/yaml/decode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <optional>
#include <string>
#include <vector>

namespace yaml {
namespace {

using core::Duration;

struct LogSettings {
  std::string level;
  std::string log_path;
  std::string max_size;
  Duration max_age;
  friend bool operator==(const LogSettings&, const LogSettings&) = default;
};

// The list is optional so that a null list (no value) can be told from an empty one; the defaulted
// comparison sees the difference.
struct Settings {
  LogSettings log;
  std::string address;
  int64_t port = 0;
  std::string metrics_path;
  std::string scrape_uri;
  bool insecure = false;
  std::string zookeeper_uri;
  std::optional<std::vector<std::string>> targets;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Lets the test library print a record when a comparison fails. It must stay in the namespace of
// Settings to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{log={" << s.log.level << "," << s.log.log_path << "," << s.log.max_size << "," << s.log.max_age.ns
            << "ns}, address=" << s.address << ", port=" << s.port << ", metricsPath=" << s.metrics_path
            << ", scrape_uri=" << s.scrape_uri << ", insecure=" << s.insecure << ", zookeeper_uri=" << s.zookeeper_uri
            << ", targets=[";
  for (const auto& t : s.targets.value_or(std::vector<std::string>{})) os << "\"" << t << "\",";
  // Marks a list without a value, which would otherwise print just like an empty one.
  return os << "]" << (s.targets ? "" : " (none)") << "}";
}

// Built on the first call and shared by the tests. The type names given here ("logger.Config",
// "exporter.Config", "core.Duration") are the ones the expected error texts end with, so a change
// to one must be made in both places.
const Schema<Settings>& TestSchema() {
  static const Schema<Settings> schema = [] {
    Schema<LogSettings> log("logger.Config");
    log.Text("level", &LogSettings::level)
        .Text("log_path", &LogSettings::log_path)
        .Text("max_size", &LogSettings::max_size)
        .Duration("max_age", &LogSettings::max_age, "core.Duration");
    Schema<Settings> s("exporter.Config");
    s.Record("log", &Settings::log, log)
        .Text("address", &Settings::address)
        .Int("port", &Settings::port)
        .Text("metricsPath", &Settings::metrics_path)
        .Text("scrape_uri", &Settings::scrape_uri)
        .Bool("insecure", &Settings::insecure)
        .Text("zookeeper_uri", &Settings::zookeeper_uri)
        .TextList("targets", &Settings::targets);
    return s;
  }();
  return schema;
}

// Log settings, address, port, metrics path and targets differ from their zero values, so a field
// reset by null is told apart from one left alone. The two URIs and insecure start at zero; a case
// that resets insecure has to set it first.
Settings Defaults() {
  Settings s;
  s.log = {"debug", "/var/log/exporter.log", "10MB", Duration{168 * Duration::kHour}};
  s.address = "0.0.0.0";
  s.port = 8080;
  s.metrics_path = "/metrics";
  s.targets = {"default:1"};
  return s;
}

struct Outcome {
  Settings settings;
  std::string error;
};

// Decodes `text` over the defaults through the whole-buffer entry point.
// The streaming entry points must agree with it, except that an input
// without any document is "EOF" for them.
Outcome DecodeAllWays(const std::string& text) {
  Outcome whole{Defaults(), ""};
  // Each of the three ways starts from its own copy of the defaults, so no run can hide behind
  // what another one wrote.
  whole.error = Decode(text, TestSchema(), whole.settings).message();

  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  // The text must have left the stream's buffer, because DecodeFd reads the file beneath it.
  std::fflush(f);
  std::rewind(f);
  Outcome file{Defaults(), ""};
  file.error = DecodeFile(f, TestSchema(), file.settings).message();
  Outcome fd{Defaults(), ""};
  // The descriptor shares its offset with the stream, and DecodeFile has moved it; without the
  // seek DecodeFd would start wherever that reading stopped.
  EXPECT_EQ(::lseek(fileno(f), 0, SEEK_SET), 0);
  fd.error = DecodeFd(fileno(f), TestSchema(), fd.settings).message();
  std::fclose(f);

  auto doc = ParseDocument(text);
  // Parsed without error and yet without a root, as for "" or comments alone. A bare "---" does
  // not count: it opens a document whose root is null.
  bool no_document = doc.ok() && doc->root() == nullptr;
  for (const Outcome* o : {&file, &fd}) {
    // The whole-buffer call reports success for such an input, so its error cannot serve as the
    // expected one here. The settings can be compared in both cases, as nothing is changed either
    // way.
    EXPECT_EQ(o->error, no_document ? "EOF" : whole.error) << text;
    EXPECT_EQ(o->settings, whole.settings) << text;
  }
  return whole;
}

using Change = std::function<void(Settings&)>;
// For cases in which the defaults must come through untouched, whether the text was refused or
// simply had nothing to apply.
const Change kNoChange = [](Settings&) {};

// What a null document leaves behind. The targets have no value afterwards, which is not the same
// as an empty list.
void Zero(Settings& s) { s = Settings{}; }
void ZeroLog(Settings& s) { s.log = LogSettings{}; }

struct Case {
  std::string yaml;
  Change change;      // applied to the defaults, gives the expected record
  std::string error;  // the exact error text, empty for none
};

// The change is applied to a second set of defaults and not to the decoded record, so a field
// altered by mistake shows up as a difference.
void Check(const Case& c) {
  Outcome got = DecodeAllWays(c.yaml);
  Settings want = Defaults();
  c.change(want);
  EXPECT_EQ(got.error, c.error) << c.yaml;
  EXPECT_EQ(got.settings, want) << c.yaml;
}

std::string Errors(std::initializer_list<const char*> lines) {
  std::string out = "yaml: unmarshal errors:";
  for (const char* l : lines) out += std::string("\n  ") + l;
  return out;
}

// The values differ from the defaults, so a key that was skipped would show. The unknown key is
// passed over without an error, nested value and all. The targets are not in the text and must
// keep their default.
TEST(DecodeTest, AppliesEveryKnownKey) {
  Check({"log:\n"
         "  level: info\n"
         "  log_path: /tmp/x.log\n"
         "  max_size: 1GB\n"
         "  max_age: 1h30m\n"
         "address: 127.0.0.1\n"
         "port: 9090\n"
         "metricsPath: /m\n"
         "scrape_uri: \"http://h/\"\n"
         "insecure: true\n"
         "zookeeper_uri: localhost:2181\n"
         "unknown: {nested: [1, 2]}\n",
         [](Settings& s) {
           s.log = {"info", "/tmp/x.log", "1GB", Duration{90 * Duration::kMinute}};
           s.address = "127.0.0.1";
           s.port = 9090;
           s.metrics_path = "/m";
           s.scrape_uri = "http://h/";
           s.insecure = true;
           s.zookeeper_uri = "localhost:2181";
         },
         ""});
}

// Keys match by exact case, quoted or not, and a sequence or mapping used as a key matches
// nothing. A faulty first "port" is still reported although the second one is applied. A second
// document in the stream is not read.
TEST(DecodeTest, KeysAreExactAndTheLastDuplicateWins) {
  // Duplicate records are applied one over the other: "log: ~" clears all log settings, and the
  // mapping after it sets the level alone, so the other log fields end up empty. Without the null
  // they keep their defaults.
  const Case cases[] = {
      {"metricspath: /x\nMetricsPath: /y\nPORT: 1\n", kNoChange, ""},
      {"metricsPath: /x\n", [](Settings& s) { s.metrics_path = "/x"; }, ""},
      {"\"port\": 1\n", [](Settings& s) { s.port = 1; }, ""},
      {"port: 1\nport: 2\n", [](Settings& s) { s.port = 2; }, ""},
      {"port: x\nport: 2\n", [](Settings& s) { s.port = 2; },
       Errors({"line 1: cannot unmarshal !!str `x` into int"})},
      {"log: ~\nlog:\n  level: info\n", [](Settings& s) { ZeroLog(s), s.log.level = "info"; }, ""},
      {"log:\n  level: info\n", [](Settings& s) { s.log.level = "info"; }, ""},
      {"? [port]\n: 1\n? {port: 2}\n: 3\n", kNoChange, ""},
      {"port: 1\n---\nport: 2\n", [](Settings& s) { s.port = 1; }, ""},
      {"", kNoChange, ""},
      {"# only\n\n# comments\n", kNoChange, ""},
  };
  for (const auto& c : cases) Check(c);
}

// Null may be written "~", "null", "Null", "NULL" or left out after the colon. It clears the field
// it is given for, a whole record for "log", and everything when it is the root. In quotes it is
// ordinary text.
TEST(DecodeTest, NullSetsTheZeroValue) {
  // The second case turns insecure on first: its default is already false, so null alone would
  // prove nothing.
  const Case cases[] = {
      {"port: ~\ninsecure: null\naddress: Null\n",
       [](Settings& s) { s.port = 0, s.insecure = false, s.address = ""; }, ""},
      {"insecure: true\ninsecure: NULL\n", kNoChange, ""},
      {"log:\n", ZeroLog, ""},
      {"log: ~\n", ZeroLog, ""},
      {"log:\n  max_age:\n", [](Settings& s) { s.log.max_age = Duration{}; }, ""},
      {"~\n", Zero, ""},
      {"---\n", Zero, ""},
      {"--- null\n...\n", Zero, ""},
      {"address: \"\"\nscrape_uri: 'null'\n", [](Settings& s) { s.address = "", s.scrape_uri = "null"; }, ""},
  };
  for (const auto& c : cases) Check(c);
}

// A part of a schema reads its keys into the same record and nothing else:
// other keys, their faults and a null document leave the other fields alone.
TEST(DecodeTest, APartOfTheSchemaReadsOnlyItsKeys) {
  // The new name replaces "exporter.Config" in messages, as the last case shows.
  const Schema<Settings> part = TestSchema().Only("part.Settings", {"port", "insecure"});
  // With the full schema "metricsPath: [x]" and "log: 5" would be type errors; here those keys are
  // unknown and are skipped. A null document clears the port and insecure and leaves the address,
  // the log and the rest as they were.
  struct PartCase {
    std::string yaml;
    Change change;
    std::string error;
  } cases[] = {
      {"port: 1\naddress: a\ninsecure: on\n", [](Settings& s) { s.port = 1, s.insecure = true; }, ""},
      {"port: 1\nmetricsPath: [x]\nlog: 5\n", [](Settings& s) { s.port = 1; }, ""},
      {"port: x\ninsecure: on\n", [](Settings& s) { s.insecure = true; },
       Errors({"line 1: cannot unmarshal !!str `x` into int"})},
      {"~\n", [](Settings& s) { s.port = 0, s.insecure = false; }, ""},
      {"- a\n", kNoChange, Errors({"line 1: cannot unmarshal !!seq into part.Settings"})},
  };
  // Check is tied to the full schema, so this loop decodes by itself, through the whole-buffer
  // call.
  for (const auto& c : cases) {
    Settings got = Defaults();
    Settings want = Defaults();
    c.change(want);
    EXPECT_EQ(Decode(c.yaml, part, got).message(), c.error) << c.yaml;
    EXPECT_EQ(got, want) << c.yaml;
  }
}

TEST(DecodeTest, TextTakesAnyScalarAsWritten) {
  const Case cases[] = {
      {"address: 8080\n", [](Settings& s) { s.address = "8080"; }, ""},
      {"address: true\n", [](Settings& s) { s.address = "true"; }, ""},
      {"address: 1.50\n", [](Settings& s) { s.address = "1.50"; }, ""},
      {"address: 0x1F\n", [](Settings& s) { s.address = "0x1F"; }, ""},
      {"address: !local x\n", [](Settings& s) { s.address = "x"; }, ""},
      {"address: \"a\\tb\"\n", [](Settings& s) { s.address = "a\tb"; }, ""},
      {"address: >\n  folded\n  text\n", [](Settings& s) { s.address = "folded text\n"; }, ""},
      {"address: [a]\n", kNoChange, Errors({"line 1: cannot unmarshal !!seq into string"})},
      {"address:\n  a: 1\n", kNoChange, Errors({"line 2: cannot unmarshal !!map into string"})},
  };
  for (const auto& c : cases) Check(c);
}

// An empty sequence gives an empty list, null gives no list, and a null element gives an empty
// string. A lone scalar is not taken as a list of one. One bad element refuses the whole list, so
// "a:1" is not kept beside "[b]", but each bad element gets its own error line.
TEST(DecodeTest, TextListsTakeSequencesOfScalars) {
  using V = std::vector<std::string>;
  // The inner function holds its own copy of the list, because it is called long after set has
  // returned.
  auto set = [](V v) { return [v](Settings& s) { s.targets = v; }; };
  const Case cases[] = {
      {"targets: [a:1, 'b:2']\n", set({"a:1", "b:2"}), ""},
      {"targets:\n  - zk*.example.com:2181\n  - 10.0.0.*:2181\n", set({"zk*.example.com:2181", "10.0.0.*:2181"}), ""},
      {"targets: []\n", set({}), ""},
      {"targets:\n", [](Settings& s) { s.targets.reset(); }, ""},
      {"targets: ~\n", [](Settings& s) { s.targets.reset(); }, ""},
      {"targets: [1, true, ~, '']\n", set({"1", "true", "", ""}), ""},
      {"targets: &t [a:1]\nx: *t\n", set({"a:1"}), ""},
      {"targets: a:1\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `a:1` into []string"})},
      {"targets: 5\n", kNoChange, Errors({"line 1: cannot unmarshal !!int `5` into []string"})},
      {"targets: {a: 1}\n", kNoChange, Errors({"line 1: cannot unmarshal !!map into []string"})},
      {"targets:\n  a: 1\n", kNoChange, Errors({"line 2: cannot unmarshal !!map into []string"})},
      {"targets:\n  - a:1\n  - [b]\n  - {c: 1}\n", kNoChange,
       Errors({"line 3: cannot unmarshal !!seq into string", "line 4: cannot unmarshal !!map into string"})},
      {"targets: [a:1]\nport: x\n", [](Settings& s) { s.targets = {"a:1"}; },
       Errors({"line 2: cannot unmarshal !!str `x` into int"})},
  };
  for (const auto& c : cases) Check(c);
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. The smallest 64-bit value is
// taken, while 9223372036854775808, one above the largest, is refused, as is 9.3e18. A quoted
// number is text and is refused unless it is tagged "!!int"; the tag "!!str" turns a plain 80 into
// text in the same way.
TEST(DecodeTest, IntegersAndTheirFaults) {
  const Case cases[] = {
      {"port: 0x1F\n", [](Settings& s) { s.port = 31; }, ""},
      {"port: 0o17\n", [](Settings& s) { s.port = 15; }, ""},
      {"port: 0b11\n", [](Settings& s) { s.port = 3; }, ""},
      {"port: +1_000\n", [](Settings& s) { s.port = 1000; }, ""},
      {"port: 2.9\n", [](Settings& s) { s.port = 2; }, ""},
      {"port: -2.9\n", [](Settings& s) { s.port = -2; }, ""},
      {"port: 1e3\n", [](Settings& s) { s.port = 1000; }, ""},
      {"port: !!int \"42\"\n", [](Settings& s) { s.port = 42; }, ""},
      {"port: -9223372036854775808\n", [](Settings& s) { s.port = INT64_MIN; }, ""},
      {"port: \"8080\"\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `8080` into int"})},
      {"port: ''\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `` into int"})},
      {"port: abc\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `abc` into int"})},
      {"port: true\n", kNoChange, Errors({"line 1: cannot unmarshal !!bool `true` into int"})},
      {"port: !!str 80\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `80` into int"})},
      {"port: !!int abc\n", kNoChange, Errors({"line 1: cannot unmarshal !!int `abc` into int"})},
      {"port: 9223372036854775808\n", kNoChange,
       Errors({"line 1: cannot unmarshal !!int `9223372...` into int"})},
      {"port: 9.3e18\n", kNoChange, Errors({"line 1: cannot unmarshal !!float `9.3e18` into int"})},
      {"port: .nan\n", kNoChange, Errors({"line 1: cannot unmarshal !!float `.nan` into int"})},
      {"port: -.inf\n", kNoChange, Errors({"line 1: cannot unmarshal !!float `-.inf` into int"})},
      {"port:\n  - 1\n", kNoChange, Errors({"line 2: cannot unmarshal !!seq into int"})},
      {"port: {a: 1}\n", kNoChange, Errors({"line 1: cannot unmarshal !!map into int"})},
  };
  for (const auto& c : cases) Check(c);
}

TEST(DecodeTest, DurationsAndTheirFaults) {
  const Case cases[] = {
      {"log: {max_age: 168}\n", [](Settings& s) { s.log.max_age = Duration{168}; }, ""},
      {"log: {max_age: 168h}\n", [](Settings& s) { s.log.max_age = Duration{168 * Duration::kHour}; }, ""},
      {"log: {max_age: 500ms}\n", [](Settings& s) { s.log.max_age = Duration{500 * Duration::kMillisecond}; }, ""},
      {"log: {max_age: '1h30m'}\n", [](Settings& s) { s.log.max_age = Duration{90 * Duration::kMinute}; }, ""},
      {"log: {max_age: 0}\n", [](Settings& s) { s.log.max_age = Duration{}; }, ""},
      {"log: {max_age: 1.9}\n", [](Settings& s) { s.log.max_age = Duration{1}; }, ""},
      {"log: {max_age: -1.5e3}\n", [](Settings& s) { s.log.max_age = Duration{-1500}; }, ""},
      {"log: {max_age: 7d}\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `7d` into core.Duration"})},
      {"log: {max_age: \"604800\"}\n", kNoChange,
       Errors({"line 1: cannot unmarshal !!str `604800` into core.Duration"})},
      {"log: {max_age: on}\n", kNoChange, Errors({"line 1: cannot unmarshal !!bool `on` into core.Duration"})},
      {"log: {max_age: [1h]}\n", kNoChange, Errors({"line 1: cannot unmarshal !!seq into core.Duration"})},
  };
  for (const auto& c : cases) Check(c);
}

// The words count in lower case, upper case or with a capital, so "tRUE" is plain text. Quotes
// make a word text too, unless the tag "!!bool" says otherwise. Numbers are not taken, not even 1
// or 0.0.
TEST(DecodeTest, BoolsTakeOnlyUnquotedWords) {
  const Case cases[] = {
      {"insecure: yes\n", [](Settings& s) { s.insecure = true; }, ""},
      {"insecure: ON\n", [](Settings& s) { s.insecure = true; }, ""},
      {"insecure: Y\n", [](Settings& s) { s.insecure = true; }, ""},
      {"insecure: true\ninsecure: off\n", kNoChange, ""},
      {"insecure: !!bool 'yes'\n", [](Settings& s) { s.insecure = true; }, ""},
      {"insecure: \"true\"\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `true` into bool"})},
      {"insecure: tRUE\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `tRUE` into bool"})},
      {"insecure: 1\n", kNoChange, Errors({"line 1: cannot unmarshal !!int `1` into bool"})},
      {"insecure: 0.0\n", kNoChange, Errors({"line 1: cannot unmarshal !!float `0.0` into bool"})},
  };
  for (const auto& c : cases) Check(c);
}

// An empty mapping is a mapping without keys and changes nothing, unlike null, which clears the
// record. The root is held to the same rule, and its error gives the line where the value starts:
// 2 when a comment comes first.
TEST(DecodeTest, RecordsTakeOnlyMappings) {
  const Case cases[] = {
      {"log: verbose\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `verbose` into logger.Config"})},
      {"log: 1\n", kNoChange, Errors({"line 1: cannot unmarshal !!int `1` into logger.Config"})},
      {"log:\n- a\n", kNoChange, Errors({"line 2: cannot unmarshal !!seq into logger.Config"})},
      {"hello\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `hello` into exporter.Config"})},
      {"# head\n- port: 1\n", kNoChange, Errors({"line 2: cannot unmarshal !!seq into exporter.Config"})},
      {"log: {}\n", kNoChange, ""},
  };
  for (const auto& c : cases) Check(c);
}

// A value of up to 10 bytes is shown whole; a longer one is cut to 7 bytes and "...". The last
// value has 12 bytes, two to a character, so the cut keeps three characters and the first half of
// the fourth.
TEST(DecodeTest, LongValuesAreCutInMessages) {
  const Case cases[] = {
      {"port: abcdefghij\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `abcdefghij` into int"})},
      {"port: abcdefghijk\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `abcdefg...` into int"})},
      // Bytes, not characters: the cut may split a character.
      {"port: \xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\n", kNoChange,
       Errors({"line 1: cannot unmarshal !!str `\xc3\xa4\xc3\xa4\xc3\xa4\xc3...` into int"})},
  };
  for (const auto& c : cases) Check(c);
}

TEST(DecodeTest, TypeErrorsAreGatheredAndTheRestApplied) {
  Check({"address: 10.0.0.1\n"
         "log:\n"
         "  level: [x]\n"
         "  log_path: /tmp/a.log\n"
         "  max_age: 7d\n"
         "\n"
         "port: \"80\"\n"
         "insecure: maybe\n"
         "zookeeper_uri: zk:2181\n",
         [](Settings& s) {
           s.address = "10.0.0.1";
           s.log.log_path = "/tmp/a.log";
           s.zookeeper_uri = "zk:2181";
         },
         Errors({"line 3: cannot unmarshal !!seq into string",
                 "line 5: cannot unmarshal !!str `7d` into core.Duration",
                 "line 7: cannot unmarshal !!str `80` into int",
                 "line 8: cannot unmarshal !!str `maybe` into bool"})});
}

// The lines ahead of the fault are valid and would change the address or the port, yet the
// defaults must survive, because the document is parsed as a whole before anything is decoded. An
// alias without an anchor belongs to these errors and not to the type errors.
TEST(DecodeTest, SyntaxErrorsApplyNothing) {
  const Case cases[] = {
      {"address: 1.2.3.4\nport: 1\nmetricsPath: a: b\n", kNoChange,
       "yaml: line 3: mapping values are not allowed in this context"},
      {"port: 1\nlog:\n  level: info\n bad: 1\n", kNoChange, "yaml: line 4: did not find expected key"},
      {"port: 1\nlog: *missing\n", kNoChange, "yaml: line 2: found undefined alias *missing"},
  };
  for (const auto& c : cases) Check(c);
}

// One anchored value can serve fields of different types: 9090 becomes a number for the port and
// text for the address. An aliased mapping sets its own keys and leaves the other log settings at
// their defaults.
TEST(DecodeTest, AliasesDecodeAsTheirAnchors) {
  const Case cases[] = {
      {"base: &b {level: info, max_age: 1h}\nlog: *b\n",
       [](Settings& s) { s.log.level = "info", s.log.max_age = Duration{Duration::kHour}; }, ""},
      {"x: &p 9090\nport: *p\naddress: *p\n", [](Settings& s) { s.port = 9090, s.address = "9090"; }, ""},
      // Faults show the line of the anchored value.
      {"x: &q '80'\n\nport: *q\n", kNoChange, Errors({"line 1: cannot unmarshal !!str `80` into int"})},
  };
  for (const auto& c : cases) Check(c);
}

TEST(DecodeTest, StreamsWithoutADocumentGiveEOF) {
  // Nothing at all, a comment, and blank lines: none of them opens a document.
  for (const char* text : {"", "# c\n", "\n  \n"}) {
    std::FILE* f = std::tmpfile();
    std::fputs(text, f);
    std::rewind(f);
    Settings s = Defaults();
    core::Error err = DecodeFile(f, TestSchema(), s);
    std::fclose(f);
    EXPECT_EQ(err.message(), "EOF") << text;
    EXPECT_EQ(s, Defaults());
  }
}

// A document whose aliases multiply the decoding work is refused whole.
TEST(DecodeTest, RefusesAliasExpansionBombs) {
  // About 164 KB of text that would copy a 4096-byte value 20000 times, some 82 MB. The port ahead
  // of the aliases is valid, so the unchanged defaults below show that nothing of the document was
  // applied.
  std::string text = "anchor: &a {level: " + std::string(4096, 'x') + ", log_path: p}\nport: 1\n";
  for (int i = 0; i < 20000; i++) text += "log: *a\n";
  Settings s = Defaults();
  core::Error err = Decode(text, TestSchema(), s);
  EXPECT_EQ(err.message(), "yaml: document expands aliases too much");
  EXPECT_EQ(s, Defaults());

  // The same with the alias in the place of a key, 20000 times 65536 bytes. The space before the
  // colon keeps the colon from being read as part of the alias name.
  std::string keys = "k: &k " + std::string(1 << 16, 'k') + "\n";
  for (int i = 0; i < 20000; i++) keys += "*k : 1\n";
  EXPECT_EQ(Decode(keys, TestSchema(), s).message(), "yaml: document expands aliases too much");

  // Exponential sequences are never walked: they are a type error at once.
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Each line holds nine aliases of the line before, so the tenth, "j", stands for 9 to the power
  // of 10, about 3.5 billion strings.
  for (char c = 'b'; c <= 'j'; c++) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; i++) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  laughs += "log: *j\n";
  EXPECT_EQ(Decode(laughs, TestSchema(), s).message(),
            Errors({"line 10: cannot unmarshal !!seq into logger.Config"}));
}

std::string Utf16le() {
  // "port: 1" in UTF-16, low byte first, after a byte order mark. The literal is split before the
  // "1" because "\01" would be read as one octal escape.
  static const char kText[] = "\xff\xfep\0o\0r\0t\0:\0 \0" "1\0\n\0";
  // The length is given outright, since the text holds zero bytes and would otherwise end at the
  // first one; the 1 taken off is the literal's own terminator.
  return std::string(kText, sizeof kText - 1);
}

// These inputs have no fixed result, apart from the two checked at the end. The three ways of
// reading must agree on each of them, and an error must be one of the decoder's own, recognised by
// its prefix.
TEST(DecodeTest, SurvivesHostileInput) {
  // The first entry is used again by its index at the end and must stay first. In the second, the
  // 1048576 quotes after the opening one pair up as 524288 escaped quotes, so the scalar is never
  // closed.
  std::vector<std::string> inputs = {
      "address: " + std::string(1 << 22, 'a') + "\n",
      "address: '" + std::string(1 << 20, '\'') + "\n",
      std::string(100000, '-') + " x",
      std::string(50000, ' ') + "a: b\n",
      "a:\n" + std::string(5000, '{'),
      std::string("\xef\xbb\xbfport: 1\n"),
      Utf16le(),
      "&a " + std::string(1000, 'x') + "\n",
      "!<tag:x> " + std::string(1000, '!') + "\n",
  };
  // A fixed seed, with plain remainders in place of a library distribution, gives the same 300
  // texts on each run and with each standard library, so a failure can be repeated.
  std::mt19937 rng(7);
  // Mostly characters with a meaning in YAML, and two bytes, 0xff and 0xc3, that cannot form valid
  // UTF-8 with anything else in this set.
  const std::string alphabet = "ab: -[]{},&*!|>'\"#%@`?\n\t\\.~01\xff\xc3";
  for (int i = 0; i < 300; i++) {
    std::string s(rng() % 120, ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    Outcome got = DecodeAllWays(in);
    if (got.error.empty()) continue;
    EXPECT_TRUE(got.error.starts_with("yaml: ")) << got.error;
  }
  // Values are cut in messages only; a 4 MiB scalar must arrive in full.
  EXPECT_EQ(DecodeAllWays(inputs[0]).settings.address.size(), size_t{1} << 22);
  EXPECT_EQ(DecodeAllWays(Utf16le()).settings.port, 1);
}

}  // namespace
}  // namespace yaml
