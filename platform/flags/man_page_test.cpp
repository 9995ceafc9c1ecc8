/*
 * Tests the manual page with the real formatters. One test renders the page that the demo program
 * prints; the other builds a page from text full of troff syntax and checks both the source and
 * what groff makes of it.
 */
#include "platform/flags/man_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/flags/test_shell.h"

namespace flags {
namespace {

using ::testing::HasSubstr;

// The demo program prints its page for --help-man; groff and man render it.
TEST(FlagsManPage, RendersWithoutWarnings) {
  ShellResult page = RunShell(std::string(FLAGS_DEMO) + " --help-man");
  ASSERT_EQ(page.status, 0);
  RenderedPage rendered = RenderManPage(page.output);
  EXPECT_EQ(rendered.groff.status, 0);
  EXPECT_EQ(rendered.groff.output, "");

  EXPECT_EQ(rendered.man.status, 0);
  // The help text of --help is expected to wrap after "and", so that part holds the line break and
  // the indent.
  for (const char* part : {"flags_demo - demonstration of the option parser", "-h, --help", "-l, --label=LABEL",
                           "--verbose", "-f, --file=\"/srv/demo/input.txt\"", "--retry_delay=1s", "--retry_limit=100",
                           "Show context-sensitive help (also try --help-long and\n              --help-man).",
                           "OTHER OPTIONS", "--completion-script-zsh", "1m30s"}) {
    EXPECT_THAT(rendered.man.output, HasSubstr(part));
  }
  EXPECT_THAT(rendered.man.output, ::testing::Not(HasSubstr("warning")));
}

TEST(FlagsManPage, EscapesTroffSyntax) {
  Declaration odd;
  odd.name = "odd";
  odd.help = ".starts with a dot, holds \\fB and \"quotes\"\nand a line break";
  odd.kind = Kind::kSwitch;
  std::string page = ManPage({odd}, "my\"prog", "");
  // The title is a macro argument, so its quote becomes \(dq, while the help text below is running
  // text and keeps its quotes.
  EXPECT_THAT(page, HasSubstr(".TH \"MY\\(dqPROG\" 1\n"));
  EXPECT_THAT(page, HasSubstr("\n\\&.starts with a dot, holds \\efB and \"quotes\" and a line break\n"));
  // mkstemp writes the final name into this array, so it has to be writable.
  char path[] = "/tmp/flags_man_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
  close(fd);
  // -ww turns on all of groff's warnings, and 2>&1 brings them into the output checked below.
  ShellResult groff = RunShell(std::string("groff -man -Tutf8 -ww ") + path + " 2>&1");
  unlink(path);
  EXPECT_THAT(groff.output, HasSubstr(".starts with a dot, holds \\fB and \"quotes\" and a line break"));
  EXPECT_THAT(groff.output, ::testing::Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace flags
