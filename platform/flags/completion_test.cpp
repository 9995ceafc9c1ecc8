#include "platform/flags/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/flags/parser.h"
#include "platform/flags/service_options_fixture.h"
#include "platform/flags/test_shell.h"

namespace flags {
namespace {

constexpr char kAll[] =
    "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit\n";

TEST(FlagsCompletion, Candidates) {
  Parser parser;
  DeclareServiceOptions(parser);
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, kAll},
      {{""}, kAll},
      {{"-"}, kAll},
      {{"--insecure", ""}, kAll},
      {{"--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--insecure", "--con"}, "--config\n"},
      {{"--no"}, "--no-help\n--no-insecure\n--no-use_ratelimit\n"},
      {{"--no-u"}, "--no-use_ratelimit\n"},
      {{"-c"}, "-c\n"},
      {{"--help-"}, ""},         // hidden options are not offered
      {{"x"}, ""},
      {{"--config", ""}, ""},    // a value: left to the shell's file names
      {{"-c", "/et"}, ""},
      {{"--config", "=", "/et"}, ""},
      {{"--config=/et"}, ""},
      {{"--", "--c"}, ""},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += "[" + w + "]";
    EXPECT_EQ(Completions(parser.Options(), c.words), c.want) << words;
  }
}

// Sources the bash script the demo program prints and runs its completion
// function the way bash would, which calls the program back.
TEST(FlagsCompletion, BashScriptCompletesThroughTheProgram) {
  const std::string demo = FLAGS_DEMO;
  const std::string script = R"(
source <(")" + demo + R"(" --completion-script-bash) || exit 9
complete -p flags_demo
show() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _flags_demo_complete; echo "${COMPREPLY[*]}"; }
show ")" + demo + R"(" --rate_limit_i
show ")" + demo + R"(" --insecure --c
show ")" + demo + R"(" --config ""
show ")" + demo + R"(" -)";
  ShellResult r = RunShell("bash --norc --noprofile -c '" + script + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "complete -o default -F _flags_demo_complete flags_demo\n"
            "--rate_limit_interval\n"
            "--config\n"
            "\n"
            "--help --scrape_uri --insecure --config --rate_limit_interval --rate_limit_size --use_ratelimit\n");
}

TEST(FlagsCompletion, ZshScriptCompletesThroughTheProgram) {
  const std::string demo = FLAGS_DEMO;
  // compadd and _files only work inside a completion widget; stand-ins print
  // what they were given.
  const std::string script = R"(
compadd() { print -r -- "compadd $*" }
_files() { print -r -- "_files" }
source <(")" + demo + R"(" --completion-script-zsh) || exit 9
print -r -- "registered $_comps[flags_demo]"
words=(")" + demo + R"(" --rate_limit_i); CURRENT=2; _flags_demo_complete
words=(")" + demo + R"(" --use_ratelimit ""); CURRENT=3; _flags_demo_complete
words=(")" + demo + R"(" -c ""); CURRENT=3; _flags_demo_complete)";
  ShellResult r = RunShell("zsh -f -c '" + script + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "registered _flags_demo_complete\n"
            "compadd -- --rate_limit_interval\n"
            "compadd -- --help --scrape_uri --insecure --config --rate_limit_interval --rate_limit_size "
            "--use_ratelimit\n"
            "_files\n");
}

TEST(FlagsCompletion, ScriptsQuoteOddProgramNames) {
  std::string bash = BashCompletionScript("my-prog's");
  EXPECT_THAT(bash, ::testing::HasSubstr("_my_prog_s_complete() {"));
  EXPECT_THAT(bash, ::testing::HasSubstr("complete -F _my_prog_s_complete -o default 'my-prog'\\''s'\n"));
  ShellResult r = RunShell("bash --norc -n <<'EOF'\n" + bash + "\nEOF\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace flags
