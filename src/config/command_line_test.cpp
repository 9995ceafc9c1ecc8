/*
 * Checks how arguments become options: each test parses a list of arguments, looks first at
 * whether the parse asks the program to exit, and then at the options or at the error text and
 * status. The fixture captures the log, because some accepted arguments also give warnings.
 */
#include "src/config/command_line.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace config {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // The test framework makes a new fixture for each test, so the captured text holds only what
  // that test logged.
  testsupport::LogCapture log_{logger::LogLevel::Info};
};

// Mixes the ways to write a value: as the next word, joined to a short name, and after "=". The
// size 2.9 loses its fraction and becomes 2.
TEST_F(CommandLineTest, ReadsTheServiceOptions) {
  CommandLine command_line;
  auto out = command_line.Parse("/usr/bin/quorumscope",
                                {"-s", "http://zk:8080/m", "--insecure", "-c/tmp/q.yaml", "--rate_limit_interval=500ms",
                                 "--rate_limit_size", "2.9", "--use_ratelimit"});
  ASSERT_FALSE(out.exit) << out.standard_error;
  const Options& c = command_line.options();
  EXPECT_EQ(c.scrape_uri, "http://zk:8080/m");
  EXPECT_TRUE(c.insecure);
  EXPECT_EQ(c.config_path, "/tmp/q.yaml");
  EXPECT_EQ(c.rate_limit_interval.ns, 500 * core::Duration::kMillisecond);
  EXPECT_EQ(c.rate_limit_size, 2);
  EXPECT_TRUE(c.use_ratelimit);
  EXPECT_EQ(log_.Text(), "level=warning msg=\"Insecure mode enabled, this is not recommended for production use.\"\n");
}

TEST_F(CommandLineTest, AppliesDefaultsWhenNothingIsGiven) {
  CommandLine command_line;
  auto out = command_line.Parse("quorumscope", {});
  ASSERT_FALSE(out.exit);
  const Options& c = command_line.options();
  EXPECT_EQ(c.scrape_uri, "");
  EXPECT_FALSE(c.insecure);
  EXPECT_EQ(c.config_path, "/etc/orvan-exporter/quorumscope.yaml");
  EXPECT_EQ(c.rate_limit_interval.ns, core::Duration::kSecond);
  EXPECT_EQ(c.rate_limit_size, 100);
  EXPECT_FALSE(c.use_ratelimit);
  EXPECT_EQ(log_.Text(), "");
}

// The text before the first colon is read as a scheme, so "localhost:2181" is refused as scheme
// "localhost". The parse still succeeds; the second warning ends after its colon because the
// default is empty.
TEST_F(CommandLineTest, EmptiesAnInvalidScrapeUri) {
  CommandLine command_line;
  auto out = command_line.Parse("quorumscope", {"--scrape_uri", "localhost:2181"});
  ASSERT_FALSE(out.exit);
  EXPECT_EQ(command_line.options().scrape_uri, "");
  EXPECT_EQ(log_.Text(),
            "level=warning msg=\"Invalid scrape uri: unsupported scheme: localhost\"\n"
            "level=warning msg=\"Use default scrape uri: \"\n");
}

TEST_F(CommandLineTest, RefusesBadValuesWithExitStatusOne) {
  struct Case {
    std::vector<std::string> args;
    // Empty where only the common start of the message is checked, not its full text.
    std::string error;
  } cases[] = {
      {{"--rate_limit_size", "abc"}, "quorumscope: error: invalid number \"abc\", try --help\n"},
      {{"--rate_limit_size", "inf"}, ""},
      {{"--rate_limit_size", "1e19"}, ""},
      {{"--rate_limit_size", "2e9"}, ""},
      {{"--rate_limit_interval", "5"}, "quorumscope: error: missing unit in duration \"5\", try --help\n"},
      {{"--use_ratelimit=false"}, "quorumscope: error: unexpected false, try --help\n"},
      {{"--no-config"}, "quorumscope: error: unknown long flag '--no-config', try --help\n"},
      {{"-c", "a", "--config", "b"}, "quorumscope: error: flag 'config' cannot be repeated, try --help\n"},
      {{"--bogus", "-h"}, "quorumscope: error: unknown long flag '--bogus', try --help\n"},
  };
  for (const auto& c : cases) {
    // A new CommandLine for each case, so that no flag counts as repeated because of an earlier
    // one.
    auto out = CommandLine().Parse("quorumscope", c.args);
    EXPECT_TRUE(out.exit) << c.args[0];
    EXPECT_EQ(out.status, 1) << c.args[0];
    if (!c.error.empty()) {
      EXPECT_EQ(out.standard_error, c.error);
    }
    EXPECT_TRUE(out.standard_error.starts_with("quorumscope: error: ")) << out.standard_error;
  }
  // Help wins over a bad value.
  auto help = CommandLine().Parse("quorumscope", {"--rate_limit_size", "abc", "-h"});
  // The help screen goes to standard error, though with status 0. An unknown flag is different:
  // "--bogus -h" above still fails.
  EXPECT_TRUE(help.exit);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.standard_error.starts_with("usage: quorumscope [<flags>]\n\nFlags:\n"));
}

}  // namespace
}  // namespace config
