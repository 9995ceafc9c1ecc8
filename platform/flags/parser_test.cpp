/*
 * Runs whole command lines through Parse and compares the Outcome and the values with tables of
 * expected results. Fixture joins a parser holding the shared test options to an environment whose
 * file reader looks in a map, so "@" files need no disk. The tables use a new parser for each
 * case, so cases cannot affect one another. Tests of faulty declarations and of the maximum
 * declare their own options on a bare Parser, and the last test parses twice on one parser to show
 * that nothing carries over.
 */
#include "platform/flags/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/flags/help.h"
#include "platform/flags/test_options.h"

namespace flags {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A parser with the test options and a fake file system for "@" files.
struct Fixture {
  Parser parser;
  // This member has to follow parser, which its initializer uses, because members are initialized
  // in the order they are declared.
  TestOptions options = DeclareTestOptions(parser);
  std::map<std::string, std::string> files;
  // The lambda holds this, so it sees files as filled at the time of the call, and a Fixture has
  // to stay where it was made.
  Environment env{"qs", 80, [this](const std::string& path) -> core::Result<std::string> {
                    auto it = files.find(path);
                    if (it == files.end()) return core::Error::New("no file " + path);
                    return it->second;
                  }};

  Outcome Parse(const std::vector<std::string>& args) { return parser.Parse(args, env); }
};

// The brackets keep the borders between arguments, and empty arguments, visible in failure
// messages, as in "[-f][/x]".
std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// Every value, rendered as text, by option name.
std::map<std::string, std::string> Values(const TestOptions& o) {
  // Durations go through FormatDuration, so 90 seconds compare as "1m30s".
  return {{"label", *o.label},
          {"verbose", *o.verbose ? "on" : "off"},
          {"file", *o.file},
          {"retry_delay", core::FormatDuration(*o.retry_delay)},
          {"retry_limit", std::to_string(*o.retry_limit)}};
}

TEST(FlagsParser, SetsValues) {
  const std::map<std::string, std::string> defaults = {
      {"label", ""}, {"verbose", "off"}, {"file", kTestDefaultFile}, {"retry_delay", "1s"}, {"retry_limit", "100"}};
  // A short option takes the rest of its word as it stands, so "-f=/x" gives "=/x", while
  // "--file=/x" gives "/x". Numbers are cut toward zero: 2.9 gives 2 and -2.9 gives -2. In "--file
  // -- -x" the "--" is skipped and "-x" becomes the value.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> changed;  // values that differ from the defaults
  } cases[] = {
      {{}, {}},
      {{"--"}, {}},
      {{"-f", "/x"}, {{"file", "/x"}}},
      {{"-f/x"}, {{"file", "/x"}}},
      {{"--file", "/x"}, {{"file", "/x"}}},
      {{"--file=/x"}, {{"file", "/x"}}},
      {{"--file="}, {{"file", ""}}},
      {{"-f=/x"}, {{"file", "=/x"}}},
      {{"--file", "--", "-x"}, {{"file", "-x"}}},
      {{"-l", "http://h/m", "--verbose"}, {{"label", "http://h/m"}, {"verbose", "on"}}},
      {{"--label=a=b"}, {{"label", "a=b"}}},
      {{"--retry_limit=2.9"}, {{"retry_limit", "2"}}},
      {{"--retry_limit", "1e3"}, {{"retry_limit", "1000"}}},
      {{"--retry_limit=-2.9"}, {{"retry_limit", "-2"}}},
      {{"--retry_delay=0"}, {{"retry_delay", "0s"}}},
      {{"--retry_delay", "1m30s"}, {{"retry_delay", "1m30s"}}},
      {{"--verbose"}, {{"verbose", "on"}}},
      {{"--no-verbose"}, {}},
      {{"--no-help"}, {}},
      {{"--no-help-long"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Outcome o = f.Parse(c.args);
    // Ends the test at once on an error, since the values checked below count only after a
    // successful Parse.
    ASSERT_FALSE(o.exit) << Join(c.args) << ": " << o.standard_error;
    EXPECT_EQ(o.standard_output + o.standard_error, "") << Join(c.args);
    auto want = defaults;
    // Only the changed names replace defaults, so the comparison also catches an option that
    // changed without being named.
    for (const auto& [name, value] : c.changed) want[name] = value;
    EXPECT_EQ(Values(f.options), want) << Join(c.args);
  }
}

TEST(FlagsParser, ValuesAreReadableByName) {
  Fixture f;
  ASSERT_FALSE(f.Parse({"--retry_limit=7"}).exit);
  ASSERT_NE(f.parser.Find("retry_limit"), nullptr);
  // std::get throws when the variant holds another type, so this also checks that a number is
  // stored as int64_t.
  EXPECT_EQ(std::get<int64_t>(*f.parser.Find("retry_limit")), 7);
  EXPECT_EQ(std::get<std::string>(*f.parser.Find("file")), kTestDefaultFile);
  EXPECT_EQ(f.parser.Find("nope"), nullptr);
}

TEST(FlagsParser, ReportsErrorsInPrecedenceOrder) {
  // Reading stops at the first syntax fault: "-xyz" names only x, and "foo --bogus" only foo. In
  // "-hx" the h is a known switch, so x is read as the next letter and refused.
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
      {{"--no-file"}, "unknown long flag '--no-file'"},
      {{"--no-file=/x"}, "unknown long flag '--no-file'"},
      {{"--no-bogus"}, "unknown long flag '--no-bogus'"},
      {{"--file"}, "expected argument for flag '--file'"},
      {{"-f"}, "expected argument for flag '-f'"},
      {{"--file", "--verbose"}, "expected argument for flag '--file'"},
      {{"-f", "-"}, "expected argument for flag '-f'"},
      {{"foo"}, "unexpected foo"},
      {{"--", "foo"}, "unexpected foo"},
      {{"foo", "--bogus"}, "unexpected foo"},
      {{"--verbose=false"}, "unexpected false"},
      {{"--file=a", "--file=b"}, "flag 'file' cannot be repeated"},
      {{"-f", "a", "--file=a"}, "flag 'file' cannot be repeated"},
      {{"--verbose", "--no-verbose"}, "flag 'verbose' cannot be repeated"},
      {{"--retry_limit=abc"}, "invalid number \"abc\""},
      {{"--retry_limit=inf"}, "invalid number \"inf\""},
      {{"--retry_limit=1e19"}, "number \"1e19\" is out of range for a 64-bit integer"},
      {{"--retry_delay=5"}, "missing unit in duration \"5\""},
      // Values are checked in command-line order, after the whole line is read.
      {{"--retry_limit=abc", "--file=a", "--file=b"}, "invalid number \"abc\""},
      {{"--file=a", "--file=b", "--retry_limit=abc"}, "flag 'file' cannot be repeated"},
      // Help beats bad values and repeats, but not syntax errors.
      {{"-h", "--retry_limit=abc"}, ""},
      {{"--retry_limit=abc", "--help"}, ""},
      {{"--file=a", "--file=b", "-h"}, ""},
      {{"-h", "-h"}, ""},
      {{"--help", "--no-help"}, ""},
      {{"-h", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "-h"}, "unknown long flag '--bogus'"},
      {{"-h", "foo"}, "unexpected foo"},
      {{"-h", "--", "foo"}, "unexpected foo"},
      {{"-h", "--file"}, "expected argument for flag '--file'"},
  };
  Fixture help;
  // Uses the same program name and width as Fixture's env, since the screen is compared as a
  // whole.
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
  // Each line of a file is one argument. "-f @path" takes its value from the file, a file with one
  // empty line gives one empty argument, and "@opts" after "--" is an ordinary argument. Naming a
  // file twice reads it twice, which makes its options repeats.
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string error;  // empty: success with the values below
    // The defaults here let a case leave out the values it does not change.
    std::string file = kTestDefaultFile;
    int64_t limit = 100;
    bool verbose = false;
  } cases[] = {
      {{{"opts", "--verbose\n--retry_limit=7\n"}}, {"@opts"}, "", kTestDefaultFile, 7, true},
      {{{"opts", "# comment\r\n-f\r\n/with space\r\n"}}, {"@opts"}, "", "/with space"},
      {{{"path", "/from/file"}}, {"-f", "@path"}, "", "/from/file"},
      {{{"a", "@b\n--verbose"}, {"b", "-f\n/b"}}, {"@a"}, "", "/b", 100, true},
      {{{"opts", "--retry_limit=7"}}, {"--", "@opts"}, "unexpected @opts"},
      {{{"opts", "\n"}}, {"@opts"}, "unexpected "},
      {{{"opts", "--file=a"}}, {"@opts", "@opts"}, "flag 'file' cannot be repeated"},
      {{}, {"@missing"}, "no file missing"},
      {{}, {"-h", "@missing"}, "no file missing"},
      {{}, {"-f", "@missing"}, "no file missing"},
      {{{"loop", "@loop"}}, {"@loop"}, "failed to read arguments from \"loop\": too many nested arguments files"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // This has to precede Parse, which looks the files up while it reads the arguments.
    f.files = c.files;
    Outcome o = f.Parse(c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(o.standard_error, "qs: error: " + c.error + ", try --help\n") << Join(c.args);
      // The expected values of an error case are only the defaults of Case, so they are not
      // compared.
      continue;
    }
    ASSERT_FALSE(o.exit) << Join(c.args) << ": " << o.standard_error;
    EXPECT_EQ(*f.options.file, c.file) << Join(c.args);
    EXPECT_EQ(*f.options.retry_limit, c.limit) << Join(c.args);
    EXPECT_EQ(*f.options.verbose, c.verbose) << Join(c.args);
  }
}

TEST(FlagsParser, BuiltinOutputs) {
  // A bad value before a built-in does not matter, because texts are converted only after the
  // whole line is read. For --completion-bash the last word is the one completed: "--fi" gives
  // "--file", and the unknown "--bogus" before it is no error.
  struct Case {
    std::vector<std::string> args;
    std::string stdout_part;
  } cases[] = {
      {{"--help-long"}, "Other flags:\n"},
      {{"--help-long", "--bogus"}, "Other flags:\n"},  // acts as soon as it is read
      {{"--retry_limit=abc", "--help-long"}, "Other flags:\n"},
      {{"--help-man"}, "\\fB\\-f\\fR, \\fB\\-\\-file\\fR"},
      {{"--completion-bash", "--retry"}, "--retry_delay\n--retry_limit\n"},
      {{"--completion-bash", "--bogus", "--fi"}, "--file\n"},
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
  // Here the unknown option comes first, so the error is returned before the built-in is reached.
  EXPECT_EQ(f.Parse({"--bogus", "--help-long"}).status, 1);
}

TEST(FlagsParser, RefusesFaultyDeclarations) {
  struct Case {
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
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
    // Passing -h shows that a faulty declaration is reported even ahead of help. In the last case
    // the maximum is set after the default and still applies to it, because defaults are checked
    // in Parse.
    Outcome o = p.Parse({"-h"}, Environment{"qs"});
    EXPECT_EQ(o.status, 1) << c.error;
    EXPECT_EQ(o.standard_error, "qs: error: " + c.error + ", try --help\n");
  }
}

TEST(FlagsParser, NumberMaximum) {
  Parser p;
  NumberOption n = p.AddNumber("size", "").Max(1000);
  // 1000.9 is cut to 1000 before it is compared with the maximum, so it passes, while 1e4 below is
  // 10000 and is refused.
  EXPECT_FALSE(p.Parse({"--size=1000.9"}, Environment{"qs"}).exit);
  EXPECT_EQ(*n, 1000);
  Outcome o = p.Parse({"--size=1e4"}, Environment{"qs"});
  EXPECT_EQ(o.standard_error, "qs: error: value \"1e4\" for flag 'size' is above its maximum of 1000, try --help\n");
}

TEST(FlagsParser, ParsesAgainFromScratch) {
  Fixture f;
  ASSERT_FALSE(f.Parse({"--file=/x", "--verbose"}).exit);
  // With no arguments the file returns to its default and the switch to off, although the same
  // parser has just set both.
  ASSERT_FALSE(f.Parse({}).exit);
  EXPECT_EQ(*f.options.file, kTestDefaultFile);
  EXPECT_FALSE(*f.options.verbose);
}

}  // namespace
}  // namespace flags
