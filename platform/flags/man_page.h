// The manual page shown for --help-man: the options in troff form for the
// man macros, ready for `man -l -`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/option.h"

namespace flags {

// A section-1 page: NAME (with `summary`, when not empty), SYNOPSIS,
// OPTIONS (the listed options), OTHER OPTIONS (the hidden ones) and VALUES
// (how values are written).
std::string ManPage(const std::vector<Declaration>& options, std::string_view program, std::string_view summary);

}  // namespace flags
