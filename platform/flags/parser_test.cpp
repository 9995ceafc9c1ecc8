#include "platform/flags/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/flags/help.h"
#include "platform/flags/service_options_fixture.h"

namespace flags {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kDefaultConfig[] = "/etc/orvan-exporter/quorumscope.yaml";

// A parser with the service's options and a fake file system for "@" files.
struct Fixture {
  Parser parser;
  ServiceOptions options = DeclareServiceOptions(parser);
  std::map<std::string, std::string> files;
  Environment env{"qs", 80, [this](const std::string& path) -> core::Result<std::string> {
                    auto it = files.find(path);
                    if (it == files.end()) return core::Error::New("no file " + path);
                    return it->second;
                  }};

  Outcome Parse(const std::vector<std::string>& args) { return parser.Parse(args, env); }
};

std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// Every value, rendered as text, by option name.
std::map<std::string, std::string> Values(const ServiceOptions& o) {
  return {{"scrape_uri", *o.scrape_uri},
          {"insecure", *o.insecure ? "on" : "off"},
          {"config", *o.config},
          {"rate_limit_interval", core::FormatDuration(*o.rate_limit_interval)},
          {"rate_limit_size", std::to_string(*o.rate_limit_size)},
          {"use_ratelimit", *o.use_ratelimit ? "on" : "off"}};
}

TEST(FlagsParser, SetsValues) {
  const std::map<std::string, std::string> defaults = {
      {"scrape_uri", ""},         {"insecure", "off"},       {"config", kDefaultConfig},
      {"rate_limit_interval", "1s"}, {"rate_limit_size", "100"}, {"use_ratelimit", "off"}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> changed;  // values that differ from the defaults
  } cases[] = {
      {{}, {}},
      {{"--"}, {}},
      {{"-c", "/x"}, {{"config", "/x"}}},
      {{"-c/x"}, {{"config", "/x"}}},
      {{"--config", "/x"}, {{"config", "/x"}}},
      {{"--config=/x"}, {{"config", "/x"}}},
      {{"--config="}, {{"config", ""}}},
      {{"-c=/x"}, {{"config", "=/x"}}},
      {{"--config", "--", "-x"}, {{"config", "-x"}}},
      {{"-s", "http://h/m", "--insecure"}, {{"scrape_uri", "http://h/m"}, {"insecure", "on"}}},
      {{"--scrape_uri=a=b"}, {{"scrape_uri", "a=b"}}},
      {{"--rate_limit_size=2.9"}, {{"rate_limit_size", "2"}}},
      {{"--rate_limit_size", "1e3"}, {{"rate_limit_size", "1000"}}},
      {{"--rate_limit_size=-2.9"}, {{"rate_limit_size", "-2"}}},
      {{"--rate_limit_interval=0"}, {{"rate_limit_interval", "0s"}}},
      {{"--rate_limit_interval", "1m30s"}, {{"rate_limit_interval", "1m30s"}}},
      {{"--use_ratelimit"}, {{"use_ratelimit", "on"}}},
      {{"--no-use_ratelimit"}, {}},
      {{"--no-help"}, {}},
      {{"--no-help-long"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Outcome o = f.Parse(c.args);
    ASSERT_FALSE(o.exit) << Join(c.args) << ": " << o.standard_error;
    EXPECT_EQ(o.standard_output + o.standard_error, "") << Join(c.args);
    auto want = defaults;
    for (const auto& [name, value] : c.changed) want[name] = value;
    EXPECT_EQ(Values(f.options), want) << Join(c.args);
  }
}

TEST(FlagsParser, ValuesAreReadableByName) {
  Fixture f;
  ASSERT_FALSE(f.Parse({"--rate_limit_size=7"}).exit);
  ASSERT_NE(f.parser.Find("rate_limit_size"), nullptr);
  EXPECT_EQ(std::get<int64_t>(*f.parser.Find("rate_limit_size")), 7);
  EXPECT_EQ(std::get<std::string>(*f.parser.Find("config")), kDefaultConfig);
  EXPECT_EQ(f.parser.Find("nope"), nullptr);
}

TEST(FlagsParser, ReportsErrorsInPrecedenceOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the help screen
  } cases[] = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-xyz"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-config=/x"}, "unknown long flag '--no-config'"},
      {{"--no-bogus"}, "unknown long flag '--no-bogus'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-c", "-"}, "expected argument for flag '-c'"},
      {{"foo"}, "unexpected foo"},
      {{"--", "foo"}, "unexpected foo"},
      {{"foo", "--bogus"}, "unexpected foo"},
      {{"--use_ratelimit=false"}, "unexpected false"},
      {{"--config=a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"-c", "a", "--config=a"}, "flag 'config' cannot be repeated"},
      {{"--use_ratelimit", "--no-use_ratelimit"}, "flag 'use_ratelimit' cannot be repeated"},
      {{"--rate_limit_size=abc"}, "invalid number \"abc\""},
      {{"--rate_limit_size=inf"}, "invalid number \"inf\""},
      {{"--rate_limit_size=1e19"}, "number \"1e19\" is out of range for a 64-bit integer"},
      {{"--rate_limit_interval=5"}, "missing unit in duration \"5\""},
      // Values are checked in command-line order, after the whole line is read.
      {{"--rate_limit_size=abc", "--config=a", "--config=b"}, "invalid number \"abc\""},
      {{"--config=a", "--config=b", "--rate_limit_size=abc"}, "flag 'config' cannot be repeated"},
      // Help beats bad values and repeats, but not syntax errors.
      {{"-h", "--rate_limit_size=abc"}, ""},
      {{"--rate_limit_size=abc", "--help"}, ""},
      {{"--config=a", "--config=b", "-h"}, ""},
      {{"-h", "-h"}, ""},
      {{"--help", "--no-help"}, ""},
      {{"-h", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "-h"}, "unknown long flag '--bogus'"},
      {{"-h", "foo"}, "unexpected foo"},
      {{"-h", "--", "foo"}, "unexpected foo"},
      {{"-h", "--config"}, "expected argument for flag '--config'"},
  };
  Fixture help;
  const std::string screen = HelpScreen(help.parser.Options(), "qs", 80);
  for (const auto& c : cases) {
    Fixture f;
    Outcome o = f.Parse(c.args);
    ASSERT_TRUE(o.exit) << Join(c.args);
    EXPECT_EQ(o.standard_output, "") << Join(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(o.status, 0) << Join(c.args);
      EXPECT_EQ(o.standard_error, screen) << Join(c.args);
    } else {
      EXPECT_EQ(o.status, 1) << Join(c.args);
      EXPECT_EQ(o.standard_error, "qs: error: " + c.error + ", try --help\n") << Join(c.args);
      EXPECT_EQ(o.error.message(), c.error) << Join(c.args);
    }
  }
}

TEST(FlagsParser, ShortAndLongHelpShowTheSameScreen) {
  Fixture a, b;
  Outcome short_form = a.Parse({"-h"});
  Outcome long_form = b.Parse({"--help"});
  EXPECT_EQ(short_form.standard_error, long_form.standard_error);
  EXPECT_THAT(short_form.standard_error, StartsWith("usage: qs [<flags>]\n"));
}

TEST(FlagsParser, ArgumentsFiles) {
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string error;  // empty: success with the values below
    std::string config = kDefaultConfig;
    int64_t size = 100;
    bool use_ratelimit = false;
  } cases[] = {
      {{{"opts", "--use_ratelimit\n--rate_limit_size=7\n"}}, {"@opts"}, "", kDefaultConfig, 7, true},
      {{{"opts", "# comment\r\n-c\r\n/with space\r\n"}}, {"@opts"}, "", "/with space"},
      {{{"path", "/from/file"}}, {"-c", "@path"}, "", "/from/file"},
      {{{"a", "@b\n--use_ratelimit"}, {"b", "-c\n/b"}}, {"@a"}, "", "/b", 100, true},
      {{{"opts", "--rate_limit_size=7"}}, {"--", "@opts"}, "unexpected @opts"},
      {{{"opts", "\n"}}, {"@opts"}, "unexpected "},
      {{{"opts", "--config=a"}}, {"@opts", "@opts"}, "flag 'config' cannot be repeated"},
      {{}, {"@missing"}, "no file missing"},
      {{}, {"-h", "@missing"}, "no file missing"},
      {{}, {"-c", "@missing"}, "no file missing"},
      {{{"loop", "@loop"}}, {"@loop"}, "failed to read arguments from \"loop\": too many nested arguments files"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.files = c.files;
    Outcome o = f.Parse(c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(o.standard_error, "qs: error: " + c.error + ", try --help\n") << Join(c.args);
      continue;
    }
    ASSERT_FALSE(o.exit) << Join(c.args) << ": " << o.standard_error;
    EXPECT_EQ(*f.options.config, c.config) << Join(c.args);
    EXPECT_EQ(*f.options.rate_limit_size, c.size) << Join(c.args);
    EXPECT_EQ(*f.options.use_ratelimit, c.use_ratelimit) << Join(c.args);
  }
}

TEST(FlagsParser, BuiltinOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::string stdout_part;
  } cases[] = {
      {{"--help-long"}, "Other flags:\n"},
      {{"--help-long", "--bogus"}, "Other flags:\n"},  // acts as soon as it is read
      {{"--rate_limit_size=abc", "--help-long"}, "Other flags:\n"},
      {{"--help-man"}, "\\fB\\-c\\fR, \\fB\\-\\-config\\fR"},
      {{"--completion-bash", "--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--completion-bash", "--bogus", "--con"}, "--config\n"},
      {{"--completion-script-bash"}, "complete -F _qs_complete -o default 'qs'\n"},
      {{"--completion-script-zsh"}, "compdef _qs_complete 'qs'\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    Outcome o = f.Parse(c.args);
    EXPECT_TRUE(o.exit) << Join(c.args);
    EXPECT_EQ(o.status, 0) << Join(c.args);
    EXPECT_EQ(o.standard_error, "") << Join(c.args);
    EXPECT_THAT(o.standard_output, HasSubstr(c.stdout_part)) << Join(c.args);
  }
  Fixture f;
  EXPECT_EQ(f.Parse({"--bogus", "--help-long"}).status, 1);
}

TEST(FlagsParser, RefusesFaultyDeclarations) {
  struct Case {
    void (*declare)(Parser&);
    std::string error;
  } cases[] = {
      {[](Parser& p) { p.AddText("help", "again"); }, "duplicate long flag --help"},
      {[](Parser& p) { p.AddText("a", "").Short('h'); p.help().Short('h'); }, "duplicate short flag -h"},
      {[](Parser& p) { p.AddText("", ""); }, "invalid flag name \"\""},
      {[](Parser& p) { p.AddText("a=b", ""); }, "invalid flag name \"a=b\""},
      {[](Parser& p) { p.AddDuration("d", "").Default("5"); }, "invalid default for flag 'd': missing unit in duration \"5\""},
      {[](Parser& p) { p.AddNumber("n", "").Default("11").Max(10); },
       "invalid default for flag 'n': value \"11\" for flag 'n' is above its maximum of 10"},
  };
  for (const auto& c : cases) {
    Parser p;
    c.declare(p);
    Outcome o = p.Parse({"-h"}, Environment{"qs"});
    EXPECT_EQ(o.status, 1) << c.error;
    EXPECT_EQ(o.standard_error, "qs: error: " + c.error + ", try --help\n");
  }
}

TEST(FlagsParser, NumberMaximum) {
  Parser p;
  NumberOption n = p.AddNumber("size", "").Max(1000);
  EXPECT_FALSE(p.Parse({"--size=1000.9"}, Environment{"qs"}).exit);
  EXPECT_EQ(*n, 1000);
  Outcome o = p.Parse({"--size=1e4"}, Environment{"qs"});
  EXPECT_EQ(o.standard_error, "qs: error: value \"1e4\" for flag 'size' is above its maximum of 1000, try --help\n");
}

TEST(FlagsParser, ParsesAgainFromScratch) {
  Fixture f;
  ASSERT_FALSE(f.Parse({"--config=/x", "--use_ratelimit"}).exit);
  ASSERT_FALSE(f.Parse({}).exit);
  EXPECT_EQ(*f.options.config, kDefaultConfig);
  EXPECT_FALSE(*f.options.use_ratelimit);
}

}  // namespace
}  // namespace flags
