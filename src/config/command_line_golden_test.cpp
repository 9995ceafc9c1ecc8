// Golden tests of the service's command line as its users meet it: the help
// screens, the long help, the manual page and the shell completions, made
// from the declarations the program itself uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/flags/help.h"
#include "platform/flags/test_completion.h"
#include "src/config/command_line.h"
#include "src/config/help_screen_golden.h"

namespace config {
namespace {

using ::testing::HasSubstr;
using golden::kHelp80;

// At 50 columns the help texts start after 32 characters, which leaves 18 for each line: "rate
// limit interval" has 19 and is wrapped, "rate limit size" has 15 and stays whole. The config row
// is wider than the left column, so its text starts on the next line, and the two spaces that end
// the row are part of the expected output.
constexpr char kHelp50[] =
    "usage: qs [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                    Show\n"
    "                                context-sensitive\n"
    "                                help (also try\n"
    "                                --help-long and\n"
    "                                --help-man).\n"
    "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
    "      --insecure                Ignore server\n"
    "                                certificate if\n"
    "                                using https,\n"
    "                                Default: false.\n"
    "  -c, --config=\"/etc/orvan-exporter/quorumscope.yaml\"  \n"
    "                                Configuration file\n"
    "      --rate_limit_interval=1s  rate limit\n"
    "                                interval\n"
    "      --rate_limit_size=100     rate limit size\n"
    "      --use_ratelimit           use rate limit\n"
    "\n";

// What the long help adds after the help screen at 80 columns.
constexpr char kLongHelpTail[] =
    "Other flags:\n"
    "  --help-long               Generate long help.\n"
    "  --help-man                Generate a man page.\n"
    "  --completion-bash         Output possible completions for the given args.\n"
    "  --completion-script-bash  Generate completion script for bash.\n"
    "  --completion-script-zsh   Generate completion script for ZSH.\n"
    "\n"
    "Values:\n"
    "  - A flag that takes a value is written --name=VALUE or --name VALUE, or with\n"
    "    its short name -xVALUE or -x VALUE. The value shown after \"=\" above is the\n"
    "    default; a name in capitals means there is none.\n"
    "  - A switch takes no value: --name turns it on and --no-name turns it off.\n"
    "  - A duration is one or more decimal numbers, each with an optional fraction\n"
    "    and a unit out of ns, us, ms, s, m and h, as in 1s, 500ms or 1m30s.\n"
    "  - A number is a decimal number such as 100, 2.5 or 1e3; any fraction is\n"
    "    dropped.\n"
    "  - Each flag may be given once. An argument @FILE is replaced by the lines of\n"
    "    FILE, one argument per line; lines that begin with # are skipped.\n"
    "\n";

// The raw string keeps each backslash as the page has it, and its text starts right after the
// opening parenthesis, so that no blank line comes before the page. Hyphens in the rendered text
// are written \-, which roff sets as a plain minus sign. Paragraphs are not wrapped here, since
// the formatter fills the lines itself.
constexpr char kManPage[] = R"page(.\" Manual page of quorumscope, written by quorumscope --help-man.
.TH "QUORUMSCOPE" 1
.nh
.ad l
.SH NAME
quorumscope \- Serves the figures of one ZooKeeper server to Prometheus.
.SH SYNOPSIS
.B "quorumscope"
[\fIflags\fR]
.SH DESCRIPTION
Serves the figures of one ZooKeeper server to Prometheus.
.SH "OPTIONS"
.TP
\fB\-h\fR, \fB\-\-help\fR
Show context\-sensitive help (also try \-\-help\-long and \-\-help\-man).
.TP
\fB\-s\fR, \fB\-\-scrape_uri\fR=\fISCRAPE_URI\fR
Scrape URI
.TP
\fB\-\-insecure\fR
Ignore server certificate if using https, Default: false.
.TP
\fB\-c\fR, \fB\-\-config\fR=\fI"/etc/orvan\-exporter/quorumscope.yaml"\fR
Configuration file
.TP
\fB\-\-rate_limit_interval\fR=\fI1s\fR
rate limit interval
.TP
\fB\-\-rate_limit_size\fR=\fI100\fR
rate limit size
.TP
\fB\-\-use_ratelimit\fR
use rate limit
.SH "OTHER OPTIONS"
.TP
\fB\-\-help\-long\fR
Generate long help.
.TP
\fB\-\-help\-man\fR
Generate a man page.
.TP
\fB\-\-completion\-bash\fR
Output possible completions for the given args.
.TP
\fB\-\-completion\-script\-bash\fR
Generate completion script for bash.
.TP
\fB\-\-completion\-script\-zsh\fR
Generate completion script for ZSH.
.SH VALUES
.PP
A flag that takes a value is written \-\-name=VALUE or \-\-name VALUE, or with its short name \-xVALUE or \-x VALUE. The value shown after "=" above is the default; a name in capitals means there is none.
.PP
A switch takes no value: \-\-name turns it on and \-\-no\-name turns it off.
.PP
A duration is one or more decimal numbers, each with an optional fraction and a unit out of ns, us, ms, s, m and h, as in 1s, 500ms or 1m30s.
.PP
A number is a decimal number such as 100, 2.5 or 1e3; any fraction is dropped.
.PP
Each flag may be given once. An argument @FILE is replaced by the lines of FILE, one argument per line; lines that begin with # are skipped.
)page";

// Returned by value, so the vector outlives the temporary CommandLine it is taken from.
std::vector<flags::Declaration> Declarations() { return CommandLine().parser().Options(); }

// The page the program prints for --help-man.
std::string ManPage() {
  // Goes through Parse, while the help screens are rendered straight from the declarations, so
  // this also checks that the option ends the run with status 0.
  const flags::Outcome outcome = CommandLine().Parse("quorumscope", {"--help-man"});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_TRUE(outcome.exit);
  EXPECT_EQ(outcome.status, 0);
  return outcome.standard_output;
}

// Compares whole texts, so one changed space fails. The long help has to be the 80-column help
// screen with the tail directly after it.
TEST(CommandLineGolden, Texts) {
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"help at 80 columns", flags::HelpScreen(Declarations(), "quorumscope", 80), kHelp80},
      {"help at 50 columns", flags::HelpScreen(Declarations(), "qs", 50), kHelp50},
      {"long help", flags::LongHelp(Declarations(), "quorumscope", 80), std::string(kHelp80) + kLongHelpTail},
      {"manual page", ManPage(), kManPage},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(CommandLineGolden, ManualPageRendersWithoutWarnings) {
  flags::RenderedPage rendered = flags::RenderManPage(ManPage());
  // The formatter has to stay silent as well as succeed, since a faulty request can give a message
  // without a failing status.
  EXPECT_EQ(rendered.groff.status, 0);
  EXPECT_EQ(rendered.groff.output, "");

  EXPECT_EQ(rendered.man.status, 0);
  // Each part is looked for by itself. The one with a line break also pins where the help text
  // wraps and its indent of 14 spaces.
  for (const char* part :
       {"quorumscope - Serves the figures of one ZooKeeper server to Prometheus.", "-h, --help",
        "-s, --scrape_uri=SCRAPE_URI", "--insecure", "-c, --config=\"/etc/orvan-exporter/quorumscope.yaml\"",
        "--rate_limit_interval=1s", "--rate_limit_size=100", "--use_ratelimit",
        "Show context-sensitive help (also try --help-long and\n              --help-man).", "OTHER OPTIONS",
        "--completion-script-zsh", "1m30s"}) {
    EXPECT_THAT(rendered.man.output, HasSubstr(part));
  }
  EXPECT_THAT(rendered.man.output, ::testing::Not(HasSubstr("warning")));
}

// The long names in the order of declaration, one to a line, without the hidden options such as
// --help-long.
constexpr char kAll[] =
    "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit\n";

TEST(CommandLineGolden, CompletionCandidates) {
  // The last word of each list is the one being completed, and an empty list counts as one empty
  // word. "--no" offers the negated form of switches only, so "--no-config" is missing. The value
  // of a flag gets no candidates, whether it stands alone, is joined by "=", or comes as three
  // words, as bash splits it at "=".
  flags::ExpectCompletions(Declarations(), {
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
  });
}

// The scripts call the program back, so these run a program that reads its
// command line as the service does, under the service's name.
TEST(CommandLineGolden, BashScriptCompletesThroughTheProgram) {
  // Each string is what follows the program's name on the line. The output has the registration
  // first, then one line for each of the four inputs. The third is blank, as a value has no
  // candidates; "-o default" then lets bash complete file names.
  flags::ShellResult r = flags::CompleteWithBash(COMMAND_LINE_PROBE, "quorumscope",
                                                 {"--rate_limit_i", "--insecure --c", "--config \"\"", "-"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "complete -o default -F _quorumscope_complete quorumscope\n"
            "--rate_limit_interval\n"
            "--config\n"
            "\n"
            "--help --scrape_uri --insecure --config --rate_limit_interval --rate_limit_size --use_ratelimit\n");
}

TEST(CommandLineGolden, ZshScriptCompletesThroughTheProgram) {
  // The output records calls to zsh's own completion functions. The "--" after compadd ends its
  // options, so that candidates beginning with dashes are taken as words. For the value of -c the
  // script calls _files instead.
  flags::ShellResult r = flags::CompleteWithZsh(COMMAND_LINE_PROBE, "quorumscope",
                                                {"--rate_limit_i", "--use_ratelimit \"\"", "-c \"\""});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "registered _quorumscope_complete\n"
            "compadd -- --rate_limit_interval\n"
            "compadd -- --help --scrape_uri --insecure --config --rate_limit_interval --rate_limit_size "
            "--use_ratelimit\n"
            "_files\n");
}

}  // namespace
}  // namespace config
