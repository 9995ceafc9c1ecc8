// The command line and the configuration file as a user meets them: help
// screens, errors, arguments files, the manual page, shell completion, and
// settings taken from the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/http/test_client.h"
#include "src/config/help_screen_golden.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using testsupport::Lines;
using testsupport::Process;
using testsupport::WriteFile;

// Each test runs the service binary as a separate process inside a sandbox and compares its exit
// status, standard output and standard error with expected text. A test writes the files it needs
// first, because the program reads them while starting. A run that should fail is simply waited
// for, while a run that should serve is waited for on its port, signalled, and then waited for
// again. The line below opens standard error in both kinds of run; being a raw string, its \n is a
// backslash and a letter, so comparisons with unsplit output add a real newline.
const char* kVersionLine = R"(level=info msg="quorumscope version: 1.0.0\n")";

using config::golden::kHelp80;

// The sandbox is entered in SetUp, before a test body writes under /etc or /var/log or starts a
// process.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }
};

// Runs the program once per argument list and checks that help exits with 0 and errors exit with
// 1, both on standard error with nothing on standard output. The third case shows that --help wins
// over a bad value given before it.
TEST_F(OptionsTest, HelpScreensAndErrors) {
  struct Case {
    // Needs at least one entry, since args[0] labels the failure messages.
    std::vector<std::string> args;
    int status;
    // Empty means that the exact text is not compared, only that an error line is present; the
    // 1e300 case uses this.
    std::string last_output;  // what follows the version line on standard error
  } cases[] = {
      {{"-h"}, 0, kHelp80},
      {{"--help"}, 0, kHelp80},
      {{"--rate_limit_size", "abc", "--help"}, 0, kHelp80},
      {{"--bogus"}, 1, "quorumscope: error: unknown long flag '--bogus', try --help\n"},
      {{"-h", "extra"}, 1, "quorumscope: error: unexpected extra, try --help\n"},
      {{"-x"}, 1, "quorumscope: error: unknown short flag '-x', try --help\n"},
      {{"--config"}, 1, "quorumscope: error: expected argument for flag '--config', try --help\n"},
      {{"--rate_limit_size", "1e300"}, 1, ""},
  };
  for (const auto& c : cases) {
    // COLUMNS fixes the width of the help screen, so that it matches the golden text whatever
    // terminal runs the test.
    Process p(QS_BINARY, c.args, {"COLUMNS=80"});
    auto status = p.Wait();
    EXPECT_EQ(status.code, c.status) << c.args[0];
    EXPECT_EQ(p.Stdout(), "") << c.args[0];
    std::string err = p.Stderr();
    // Must be an ASSERT: the substr below throws if the output is shorter than the version line
    // and its newline.
    ASSERT_TRUE(err.starts_with(std::string(kVersionLine) + "\n")) << err;
    if (!c.last_output.empty()) {
      // The extra 1 skips the newline after the version line, and the rest has to match to the
      // last byte.
      EXPECT_EQ(err.substr(std::string(kVersionLine).size() + 1), c.last_output);
    } else {
      EXPECT_NE(err.find("quorumscope: error: "), std::string::npos) << err;
    }
  }
}

TEST_F(OptionsTest, ProgramNameComesFromTheFirstArgument) {
  // The fourth argument replaces the program name the process sees. Only its last path component,
  // zkwatch, appears in the error.
  Process p(QS_BINARY, {"--nope"}, {}, "/opt/tools/zkwatch");
  EXPECT_EQ(p.Wait().code, 1);
  EXPECT_EQ(Lines(p.Stderr()).back(), "zkwatch: error: unknown long flag '--nope', try --help");
}

TEST_F(OptionsTest, TakesArgumentsFromAFile) {
  // One argument per line: the # line is skipped, and -c takes its value from the line after it.
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/args", "# service arguments\n--insecure\n-c\n/etc/orvan-exporter/q.yaml\n"));
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/q.yaml", "port: 9101\n"));
  Process p(QS_BINARY, {"@/etc/orvan-exporter/args"});
  // Port 9101 is set only in q.yaml, so a listener there proves that both the arguments file and
  // the -c inside it were followed.
  ASSERT_TRUE(http::testing::WaitForListener(9101)) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait().code, 0);
  // The whole list is compared, so an additional or reordered line fails the test too.
  EXPECT_EQ(Lines(p.Stderr()), (std::vector<std::string>{
                                   kVersionLine,
                                   R"(level=warning msg="Insecure mode enabled, this is not recommended for production use.")",
                                   R"(level=info msg="Loaded config file from: /etc/orvan-exporter/q.yaml")",
                                   R"(level=info msg="CommonConfig file loaded")",
                               }));

  Process missing(QS_BINARY, {"@/etc/orvan-exporter/nothing"});
  EXPECT_EQ(missing.Wait().code, 1);
  EXPECT_EQ(Lines(missing.Stderr()).back(),
            "quorumscope: error: failed to open arguments file \"/etc/orvan-exporter/nothing\": no such file or "
            "directory, try --help");
}

TEST_F(OptionsTest, ManualPageRendersCleanly) {
  Process page(QS_BINARY, {"--help-man"});
  ASSERT_EQ(page.Wait().code, 0);
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/quorumscope.1", page.Stdout()));
  // Without pipefail the pipeline would return the status of col and hide a failure of man. With
  // --warnings, formatting complaints reach standard error, which must stay empty below. col -b
  // removes the backspace overstriking used for bold text, which would otherwise break the
  // searches for option names.
  Process man("/bin/bash", {"-c", "set -o pipefail; man --warnings -l /etc/orvan-exporter/quorumscope.1 | col -b"},
              {"MANWIDTH=80", "PAGER=cat", "MANPAGER=cat"});
  ASSERT_EQ(man.Wait().code, 0) << man.Stderr();
  EXPECT_EQ(man.Stderr(), "");
  std::string text = man.Stdout();
  for (const char* option : {"--scrape_uri", "--insecure", "--config", "--rate_limit_interval", "--rate_limit_size",
                             "--use_ratelimit", "Configuration file"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;
  }
}

TEST_F(OptionsTest, BashCompletesTheOptions) {
  // The script calls the program by the name typed, found on PATH.
  ::mkdir("/etc/orvan-exporter/bin", 0755);
  // The link gives the binary the name quorumscope, and its folder comes first in the PATH handed
  // to bash below.
  ASSERT_EQ(::symlink(QS_BINARY, "/etc/orvan-exporter/bin/quorumscope"), 0);
  // No interactive shell is involved: the script fills COMP_WORDS and COMP_CWORD by hand, calls
  // the completion function and prints COMPREPLY joined by spaces. COMP_CWORD is the index of the
  // word being completed, so 2 selects --use after --insecure. The closing complete -p fails if
  // nothing was registered for quorumscope, and as the last command it decides the exit status.
  const std::string script =
      "source <(quorumscope --completion-script-bash)\n"
      "COMP_WORDS=(quorumscope --rate); COMP_CWORD=1; _quorumscope_complete; echo \"${COMPREPLY[*]}\"\n"
      "COMP_WORDS=(quorumscope --insecure --use); COMP_CWORD=2; _quorumscope_complete; echo \"${COMPREPLY[*]}\"\n"
      "complete -p quorumscope\n";
  Process bash("/bin/bash", {"-c", script}, {"PATH=/etc/orvan-exporter/bin:/usr/bin:/bin"});
  ASSERT_EQ(bash.Wait().code, 0) << bash.Stderr();
  auto lines = Lines(bash.Stdout());
  ASSERT_EQ(lines.size(), 3u) << bash.Stdout();
  EXPECT_EQ(lines[0], "--rate_limit_interval --rate_limit_size");
  EXPECT_EQ(lines[1], "--use_ratelimit");
  EXPECT_NE(lines[2].find("_quorumscope_complete"), std::string::npos);
}

TEST_F(OptionsTest, SettingsComeFromTheConfigurationFile) {
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/other.yaml",
                        "log:\n  level: INFO\n  log_path: /var/log/q/quorumscope.log\n"
                        "address: 127.0.0.1\nport: \"8080\"\nmetricsPath: /m\n"
                        "scrape_uri: http://file/\n"));
  Process p(QS_BINARY, {"-c", "/etc/orvan-exporter/other.yaml", "-s", "https://cli/"});
  ASSERT_TRUE(http::testing::WaitForListener(8080)) << p.Stderr();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait().code, 0);
  EXPECT_EQ(p.Stdout(), "Listening and serving quorumscope on [http://127.0.0.1:8080]\nShutting down server...");
  // Only what is reported before the log file is in use appears here; later messages are looked up
  // in the file below.
  EXPECT_EQ(Lines(p.Stderr()),
            (std::vector<std::string>{
                kVersionLine,
                "level=error msg=\"Failed to parse config file: yaml: unmarshal errors:\\n  line 5: cannot unmarshal "
                "!!str `8080` into int\"",
                R"(level=info msg="Use default config")",
            }));
  std::string log = testsupport::ReadFile("/var/log/q/quorumscope.log");
  // Logged because -s on the command line competes with scrape_uri in the file.
  EXPECT_NE(log.find("]:  Using command-line parameters to override configuration parameters\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[DEBUG]"), std::string::npos) << log;  // level info
}

// A source, an AdminServer address or a TLS file the service cannot use
// stops the start, saying why, before anything listens.
TEST_F(OptionsTest, AnUnusableSourceEndsTheSetUp) {
  // The last case sets no tls.enabled: an https admin_url is enough to have the TLS files checked.
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"source: mntr\n", "invalid source \"mntr\": it must be \"four-letter words\", \"admin\" or \"auto\""},
      {"source: auto\nadmin_url: zk1:8080\n", "admin URL \"zk1:8080\": it must begin with http://"},
      {"source: admin\nadmin_url: http://zk1/commands?x\n", "admin URL \"http://zk1/commands?x\": "},
      {"tls:\n  enabled: true\n  ca_file: /nonexistent/ca.pem\n",
       "tls: ca_file: open /nonexistent/ca.pem: no such file or directory"},
      {"admin_url: https://zk1/commands\ntls:\n  key_file: /k.pem\n", "tls: key_file /k.pem is given without a cert_file"},
  };
  for (const auto& c : cases) {
    // No -c is passed below, so the program reads this default path; each round overwrites the
    // file after the previous process has ended.
    ASSERT_TRUE(WriteFile("/etc/orvan-exporter/quorumscope.yaml", c.yaml));
    Process p(QS_BINARY, {});
    EXPECT_EQ(p.Wait().code, 1) << c.yaml;
    // Compared as a prefix, because the case with a query in its admin URL leaves the reason after
    // the colon open.
    EXPECT_TRUE(Lines(p.Stderr()).back().starts_with(c.error)) << p.Stderr();
    EXPECT_FALSE(http::testing::RawClient(8080).connected());
  }
}

// The unit of 10XB is reported in lower case as xb. The same fault shows up at several levels, and
// the exact list pins their order, including the SetUp line that appears twice and the bare
// message at the end.
TEST_F(OptionsTest, AnUnreadableLogSizeEndsTheSetUp) {
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/quorumscope.yaml", "log:\n  max_size: 10XB\n"));
  Process p(QS_BINARY, {});
  EXPECT_EQ(p.Wait().code, 1);
  EXPECT_EQ(p.Stdout(), "");
  EXPECT_EQ(Lines(p.Stderr()), (std::vector<std::string>{
                                   kVersionLine,
                                   R"(level=info msg="Loaded config file from: /etc/orvan-exporter/quorumscope.yaml")",
                                   R"(level=info msg="CommonConfig file loaded")",
                                   R"(level=error msg="Parsing log size failed: unhandled size name: xb")",
                                   R"(level=error msg="SetUp error: unhandled size name: xb")",
                                   R"(level=error msg="SetUp error: unhandled size name: xb")",
                                   "unhandled size name: xb",
                               }));
  EXPECT_FALSE(http::testing::RawClient(8080).connected());
}

// OpenSSL is loaded when TLS is set up: one that cannot be loaded stops the
// start with the loader's reason, as any TLS fault does.
TEST_F(OptionsTest, AnOpenSslThatCannotBeLoadedEndsTheSetUp) {
  const std::string folder = "/var/log/broken-openssl";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // A text file under the library's name: the loader finds it through LD_LIBRARY_PATH and fails on
  // it.
  ASSERT_TRUE(WriteFile(folder + "/libssl.so.3", "not a library\n"));
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/quorumscope.yaml", "tls:\n  enabled: true\n"));
  Process p(QS_BINARY, {}, {"LD_LIBRARY_PATH=" + folder});
  EXPECT_EQ(p.Wait().code, 1);
  // The path in the message shows that this file was the one tried; the loader's own wording after
  // it is left open.
  EXPECT_TRUE(Lines(p.Stderr()).back().starts_with("tls: " + folder + "/libssl.so.3: ")) << p.Stderr();
  EXPECT_FALSE(http::testing::RawClient(8080).connected());
  // Without TLS the same program never loads it, and serves.
  ASSERT_TRUE(WriteFile("/etc/orvan-exporter/quorumscope.yaml", "port: 8080\n"));
  Process served(QS_BINARY, {}, {"LD_LIBRARY_PATH=" + folder});
  // An EXPECT, so that the process is still signalled and waited for if it does not come up.
  EXPECT_TRUE(http::testing::WaitForListener(8080)) << served.Stderr();
  served.Signal(SIGTERM);
  EXPECT_EQ(served.Wait().code, 0) << served.Stderr();
}

}  // namespace
