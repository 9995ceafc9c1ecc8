/*
 * Builds the manual page as one string of troff lines, from the title down to the notes on values.
 * Text from the caller passes through Escape, either directly or inside Argument, while macros and
 * font changes are added around it as they are. Section runs twice over the same options, once for
 * the listed and once for the hidden ones.
 */
#include "platform/flags/man_page.h"

#include "platform/core/text.h"
#include "platform/flags/help.h"

namespace flags {
namespace {

// `text` as a line of troff input: backslashes and hyphens escaped, line
// breaks joined, and a leading control character made literal.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\n':
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  // Done after the loop, so that this backslash is not escaped in turn. At the start of a line
  // troff would take '.' or ''' as the start of a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// `text` as one double-quoted macro argument.
std::string Argument(std::string_view text) {
  std::string out = "\"";
  // Escape has to come first: run after the quotes are replaced, it would turn "\(dq" into
  // "\e(dq".
  for (char c : Escape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Tag(const Declaration& o) {
  std::string tag;
  // The font changes stay outside Escape, which would make them print as text.
  if (o.short_name != 0) tag += "\\fB" + Escape(std::string("-") + o.short_name) + "\\fR, ";
  tag += "\\fB" + Escape("--" + o.name) + "\\fR";
  if (o.kind != Kind::kSwitch) {
    tag += "=\\fI" + Escape(Placeholder(o)) + "\\fR";
  }
  return tag;
}

void Section(std::string& out, std::string_view title, const std::vector<Declaration>& options, bool hidden) {
  bool any = false;
  for (const auto& o : options) {
    if (o.hidden != hidden) continue;
    // The heading waits for the first matching option, so a section without options is left out
    // whole.
    if (!any) out += ".SH " + Argument(title) + "\n";
    any = true;
    // .TP takes the next line as the tag and the lines after it as the indented text.
    out += ".TP\n" + Tag(o) + "\n" + Escape(o.help.empty() ? "(no description)" : o.help) + "\n";
  }
}

}  // namespace

std::string ManPage(const std::vector<Declaration>& options, std::string_view program, std::string_view summary) {
  std::string out = ".\\\" Manual page of " + Escape(program) + ", written by " + Escape(program) + " --help-man.\n";
  out += ".TH " + Argument(core::ToUpperAscii(program)) + " 1\n";
  out += ".nh\n.ad l\n";  // option names are neither hyphenated nor stretched
  out += ".SH NAME\n" + Escape(program);
  if (!summary.empty()) out += " \\- " + Escape(summary);
  out += "\n.SH SYNOPSIS\n.B " + Argument(program) + "\n[\\fIflags\\fR]\n";
  if (!summary.empty()) out += ".SH DESCRIPTION\n" + Escape(summary) + "\n";
  Section(out, "OPTIONS", options, false);
  Section(out, "OTHER OPTIONS", options, true);
  out += ".SH VALUES\n";
  for (const auto& note : ValueNotes(options)) out += ".PP\n" + Escape(note) + "\n";
  return out;
}

}  // namespace flags
