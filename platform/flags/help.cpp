/*
 * Builds the help text from the option declarations. HelpScreen lists the visible options, and
 * LongHelp starts with that same text, then adds the hidden ones and notes on writing values. Each
 * table row pairs a left text, made by RowLeftText and Placeholder, with the option's help; the
 * functions of layout.h then fit rows and notes to the width.
 */
#include "platform/flags/help.h"

#include <algorithm>

#include "platform/core/text.h"
#include "platform/flags/layout.h"

namespace flags {
namespace {

// Gathers the options first, because one short name among them changes the left text of the rows
// without one. The visible and hidden tables decide this separately.
std::vector<Row> Rows(const std::vector<Declaration>& options, bool hidden) {
  std::vector<const Declaration*> listed;
  for (const auto& o : options) {
    if (o.hidden == hidden) listed.push_back(&o);
  }
  bool align_short = std::any_of(listed.begin(), listed.end(), [](const Declaration* o) { return o->short_name != 0; });
  std::vector<Row> rows;
  for (const Declaration* o : listed) rows.push_back({RowLeftText(*o, align_short), o->help});
  return rows;
}

bool Uses(const std::vector<Declaration>& options, Kind kind) {
  return std::any_of(options.begin(), options.end(), [kind](const Declaration& o) { return o.kind == kind; });
}

}  // namespace

// An empty default counts as none, even for a text option: retry_limit without a default shows as
// RETRY_LIMIT. Only text defaults are quoted; durations and numbers appear as declared.
std::string Placeholder(const Declaration& decl) {
  if (decl.default_text.empty()) return core::ToUpperAscii(decl.name);
  if (decl.kind == Kind::kText) return core::Quote(decl.default_text);
  return decl.default_text;
}

std::string RowLeftText(const Declaration& decl, bool align_short) {
  std::string text;
  if (decl.short_name != 0) {
    text = std::string("-") + decl.short_name + ", --" + decl.name;
  } else {
    // Four blanks take the place of "-x, ", so the long names line up.
    text = (align_short ? "    --" : "--") + decl.name;
  }
  if (decl.kind != Kind::kSwitch) text += "=" + Placeholder(decl);
  return text;
}

std::string HelpScreen(const std::vector<Declaration>& options, std::string_view program, int width) {
  std::string out = "usage: " + std::string(program) + " [<flags>]\n\nFlags:\n";
  out += FormatRows(Rows(options, false), width);
  out += "\n";
  return out;
}

std::string LongHelp(const std::vector<Declaration>& options, std::string_view program, int width) {
  std::string out = HelpScreen(options, program, width);
  std::vector<Row> hidden = Rows(options, true);
  // Without hidden options the heading is left out too.
  if (!hidden.empty()) out += "Other flags:\n" + FormatRows(hidden, width) + "\n";
  out += "Values:\n";
  for (const auto& note : ValueNotes(options)) {
    // The bullet and the indent of later lines both take 4 columns, so a width of 80 leaves 76 for
    // the words.
    std::vector<std::string> lines = WrapWords(note, width - 4);
    for (size_t i = 0; i < lines.size(); i++) out += (i == 0 ? "  - " : "    ") + lines[i] + "\n";
  }
  out += "\n";
  return out;
}

// Looks at hidden options too, so a single hidden duration is enough to bring in the note on
// durations. The notes on switches and on giving a flag once are there whatever the options.
std::vector<std::string> ValueNotes(const std::vector<Declaration>& options) {
  std::vector<std::string> notes;
  if (Uses(options, Kind::kText) || Uses(options, Kind::kDuration) || Uses(options, Kind::kNumber)) {
    notes.push_back(
        "A flag that takes a value is written --name=VALUE or --name VALUE, or with its short name -xVALUE or "
        "-x VALUE. The value shown after \"=\" above is the default; a name in capitals means there is none.");
  }
  notes.push_back("A switch takes no value: --name turns it on and --no-name turns it off.");
  if (Uses(options, Kind::kDuration)) {
    notes.push_back("A duration is one or more decimal numbers, each with an optional fraction and a unit out of "
                    "ns, us, ms, s, m and h, as in 1s, 500ms or 1m30s.");
  }
  if (Uses(options, Kind::kNumber)) {
    notes.push_back("A number is a decimal number such as 100, 2.5 or 1e3; any fraction is dropped.");
  }
  notes.push_back("Each flag may be given once. An argument @FILE is replaced by the lines of FILE, one argument "
                  "per line; lines that begin with # are skipped.");
  return notes;
}

}  // namespace flags
