/*
 * Compares the help screen with texts written out in full and the long help with the pieces it
 * must contain. The declarations come from a real Parser, so the parser's own switches stand in
 * each list before the options of the test. The left text of a row is also tested alone, to cover
 * alignment, quoting and missing defaults without a whole screen.
 */
#include "platform/flags/help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/flags/parser.h"
#include "platform/flags/test_options.h"

namespace flags {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Options() returns copies, so the list stays valid after the local parser is gone.
std::vector<Declaration> TestDeclarations() {
  Parser parser;
  DeclareTestOptions(parser);
  return parser.Options();
}

// At width 80 the help texts get 80 - 25 = 55 columns: the first line of the help row takes 53,
// and "--help-man)." would make it 66.
TEST(FlagsHelp, Screens) {
  // Help column 25: two spaces, the 21 characters of the retry_limit row,
  // two spaces. The file row is 30 or more and stands alone.
  struct Case {
    int width;
    std::string want;
  } cases[] = {
      {80,
       "usage: prog [<flags>]\n"
       "\n"
       "Flags:\n"
       "  -h, --help             Show context-sensitive help (also try --help-long and\n"
       "                         --help-man).\n"
       "  -l, --label=LABEL      Label of the run\n"
       "      --verbose          Report every step\n"
       "  -f, --file=\"/srv/demo/input.txt\"  \n"
       "                         Input file\n"
       "      --retry_delay=1s   Pause between attempts\n"
       "      --retry_limit=100  Attempts before giving up\n"
       "\n"},
      // 15 columns of help: some lines fill them exactly.
      {40,
       "usage: prog [<flags>]\n"
       "\n"
       "Flags:\n"
       "  -h, --help             Show\n"
       "                         context-sensitive\n"
       "                         help (also try\n"
       "                         --help-long and\n"
       "                         --help-man).\n"
       "  -l, --label=LABEL      Label of the\n"
       "                         run\n"
       "      --verbose          Report every\n"
       "                         step\n"
       "  -f, --file=\"/srv/demo/input.txt\"  \n"
       "                         Input file\n"
       "      --retry_delay=1s   Pause between\n"
       "                         attempts\n"
       "      --retry_limit=100  Attempts before\n"
       "                         giving up\n"
       "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(HelpScreen(TestDeclarations(), "prog", c.width), c.want) << c.width;
}

TEST(FlagsHelp, RowLeftText) {
  Parser parser;
  parser.AddText("plain", "");
  // This default holds quotes and a line break, which the row must show escaped so that it stays
  // on one line.
  parser.AddText("quoted", "").Default("a \"b\"\n");
  parser.AddNumber("n", "").Default("7");
  std::vector<Declaration> decls = parser.Options();
  EXPECT_EQ(RowLeftText(decls[0], false), "--help");
  EXPECT_EQ(RowLeftText(decls[0], true), "    --help");
  // Index 0 is the help switch and 1 to 5 are the hidden built-ins, so 6 is the first option added
  // above.
  EXPECT_EQ(RowLeftText(decls[6], false), "--plain=PLAIN");
  EXPECT_EQ(RowLeftText(decls[7], false), "--quoted=\"a \\\"b\\\"\\n\"");
  EXPECT_EQ(RowLeftText(decls[8], false), "--n=7");
  // Without any short name the rows are not shifted for one.
  EXPECT_THAT(HelpScreen(decls, "p", 80), HasSubstr("\n  --help    "));
}

TEST(FlagsHelp, LongHelpAddsHiddenOptionsAndValueNotes) {
  const auto decls = TestDeclarations();
  std::string text = LongHelp(decls, "prog", 80);
  EXPECT_THAT(text, StartsWith(HelpScreen(decls, "prog", 80) + "Other flags:\n"));
  for (const char* builtin : {"--help-long", "--help-man", "--completion-bash", "--completion-script-bash",
                              "--completion-script-zsh"}) {
    // The line break and the space tie the match to the start of a row, since "--help-long" also
    // occurs inside the help text of --help.
    EXPECT_THAT(text, HasSubstr(std::string("\n  ") + builtin + " ")) << builtin;
  }
  EXPECT_THAT(text, HasSubstr("1m30s"));
  EXPECT_THAT(text, HasSubstr("--no-name"));
  EXPECT_THAT(text, HasSubstr("@FILE"));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n"));

  // A parser with one text option still has its built-in switches but no duration option, so the
  // note on durations must be left out.
  Parser texts_only;
  texts_only.AddText("a", "");
  EXPECT_THAT(LongHelp(texts_only.Options(), "p", 80), ::testing::Not(HasSubstr("duration")));
}

}  // namespace
}  // namespace flags
