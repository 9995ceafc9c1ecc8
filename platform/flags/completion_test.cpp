/*
 * Tests the candidate list directly, then has real shells complete through the demo program, which
 * covers the way from script to program and back. Both use the same test options, so the expected
 * lists agree.
 */
#include "platform/flags/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/flags/parser.h"
#include "platform/flags/test_completion.h"
#include "platform/flags/test_options.h"

namespace flags {
namespace {

// Follows the order of the parser's Options(), which Completions keeps.
constexpr char kAll[] = "--help\n--label\n--verbose\n--file\n--retry_delay\n--retry_limit\n";

TEST(FlagsCompletion, Candidates) {
  Parser parser;
  DeclareTestOptions(parser);
  // "--no" brings negations of the visible switches only; an option with a value has none.
  ExpectCompletions(parser.Options(), {
      {{}, kAll},
      {{""}, kAll},
      {{"-"}, kAll},
      {{"--verbose", ""}, kAll},
      {{"--retry"}, "--retry_delay\n--retry_limit\n"},
      {{"--verbose", "--fi"}, "--file\n"},
      {{"--no"}, "--no-help\n--no-verbose\n"},
      {{"--no-v"}, "--no-verbose\n"},
      {{"-f"}, "-f\n"},
      {{"--help-"}, ""},         // hidden options are not offered
      {{"x"}, ""},
      {{"--file", ""}, ""},      // a value: left to the shell's file names
      {{"-f", "/sr"}, ""},
      {{"--file", "=", "/sr"}, ""},
      {{"--file=/sr"}, ""},
      {{"--", "--f"}, ""},
  });
}

// Sources the script the demo program prints and completes the way the shell
// would, which calls the program back.
TEST(FlagsCompletion, BashScriptCompletesThroughTheProgram) {
  // Each entry is one command line. The third stands at the value of --file, so the program prints
  // nothing and its output line is empty.
  ShellResult r = CompleteWithBash(FLAGS_DEMO, "flags_demo", {"--retry_d", "--verbose --f", "--file \"\"", "-"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "complete -o default -F _flags_demo_complete flags_demo\n"
            "--retry_delay\n"
            "--file\n"
            "\n"
            "--help --label --verbose --file --retry_delay --retry_limit\n");
}

TEST(FlagsCompletion, ZshScriptCompletesThroughTheProgram) {
  // The last line completes the value of -f: with no candidates the script calls _files instead of
  // compadd.
  ShellResult r = CompleteWithZsh(FLAGS_DEMO, "flags_demo", {"--retry_d", "--verbose \"\"", "-f \"\""});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "registered _flags_demo_complete\n"
            "compadd -- --retry_delay\n"
            "compadd -- --help --label --verbose --file --retry_delay --retry_limit\n"
            "_files\n");
}

// The function name turns both "-" and "'" into "_", while the name being registered must stay
// exact and is quoted instead.
TEST(FlagsCompletion, ScriptsQuoteOddProgramNames) {
  std::string bash = BashCompletionScript("my-prog's");
  EXPECT_THAT(bash, ::testing::HasSubstr("_my_prog_s_complete() {"));
  EXPECT_THAT(bash, ::testing::HasSubstr("complete -F _my_prog_s_complete -o default 'my-prog'\\''s'\n"));
  // With -n bash parses the script without running it, so status 0 means the quoting left valid
  // syntax. The quoted 'EOF' stops the outer shell from expanding the script's own $ signs.
  ShellResult r = RunShell("bash --norc -n <<'EOF'\n" + bash + "\nEOF\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace flags
