#include "platform/flags/help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/flags/parser.h"
#include "platform/flags/service_options_fixture.h"

namespace flags {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<Declaration> ServiceDeclarations() {
  Parser parser;
  DeclareServiceOptions(parser);
  return parser.Options();
}

TEST(FlagsHelp, ScreenAtWidth80) {
  // Help column 33: two spaces, the 28 characters of the rate_limit_interval
  // row, two spaces. The config row is 30 or more and stands alone.
  EXPECT_EQ(HelpScreen(ServiceDeclarations(), "quorumscope", 80),
            "usage: quorumscope [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help                    Show context-sensitive help (also try\n"
            "                                --help-long and --help-man).\n"
            "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
            "      --insecure                Ignore server certificate if using https,\n"
            "                                Default: false.\n"
            "  -c, --config=\"/etc/orvan-exporter/quorumscope.yaml\"  \n"
            "                                Configuration file\n"
            "      --rate_limit_interval=1s  rate limit interval\n"
            "      --rate_limit_size=100     rate limit size\n"
            "      --use_ratelimit           use rate limit\n"
            "\n");
}

TEST(FlagsHelp, ScreenWrapsToANarrowWidth) {
  EXPECT_EQ(HelpScreen(ServiceDeclarations(), "qs", 50),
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
            "\n");
}

TEST(FlagsHelp, RowLeftText) {
  Parser parser;
  parser.AddText("plain", "");
  parser.AddText("quoted", "").Default("a \"b\"\n");
  parser.AddNumber("n", "").Default("7");
  std::vector<Declaration> decls = parser.Options();
  EXPECT_EQ(RowLeftText(decls[0], false), "--help");
  EXPECT_EQ(RowLeftText(decls[0], true), "    --help");
  EXPECT_EQ(RowLeftText(decls[6], false), "--plain=PLAIN");
  EXPECT_EQ(RowLeftText(decls[7], false), "--quoted=\"a \\\"b\\\"\\n\"");
  EXPECT_EQ(RowLeftText(decls[8], false), "--n=7");
  // Without any short name the rows are not shifted for one.
  EXPECT_THAT(HelpScreen(decls, "p", 80), HasSubstr("\n  --help    "));
}

TEST(FlagsHelp, LongHelpAddsHiddenOptionsAndValueNotes) {
  const auto decls = ServiceDeclarations();
  std::string text = LongHelp(decls, "quorumscope", 80);
  EXPECT_THAT(text, StartsWith(HelpScreen(decls, "quorumscope", 80) + "Other flags:\n"));
  for (const char* builtin : {"--help-long", "--help-man", "--completion-bash", "--completion-script-bash",
                              "--completion-script-zsh"}) {
    EXPECT_THAT(text, HasSubstr(std::string("\n  ") + builtin + " ")) << builtin;
  }
  EXPECT_THAT(text, HasSubstr("1m30s"));
  EXPECT_THAT(text, HasSubstr("--no-name"));
  EXPECT_THAT(text, HasSubstr("@FILE"));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n"));

  Parser texts_only;
  texts_only.AddText("a", "");
  EXPECT_THAT(LongHelp(texts_only.Options(), "p", 80), ::testing::Not(HasSubstr("duration")));
}

}  // namespace
}  // namespace flags
