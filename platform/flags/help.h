// The help screens: the short one shown for -h/--help and the long one shown
// for --help-long. Both are built from the declarations alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/option.h"

namespace flags {

// The placeholder of an option that takes a value: its default text, in
// double quotes for text options, or else its name in capitals.
std::string Placeholder(const Declaration& decl);

// The left-column text of an option's row: "-c, --name" or, without a short
// name, "--name" (after four spaces when `align_short` is set), then for an
// option that takes a value "=" and its placeholder.
std::string RowLeftText(const Declaration& decl, bool align_short);

// "usage: PROGRAM [<flags>]", a blank line, "Flags:", one row per option that
// is not hidden (see FormatRows in layout.h), and a final blank line.
std::string HelpScreen(const std::vector<Declaration>& options, std::string_view program, int width);

// The help screen followed by the hidden options and notes on how values are
// written.
std::string LongHelp(const std::vector<Declaration>& options, std::string_view program, int width);

// Paragraphs on the syntax of the value kinds the options use, in the order
// shown on the long help and the manual page.
std::vector<std::string> ValueNotes(const std::vector<Declaration>& options);

}  // namespace flags
