// Shell completion: the candidate list printed for --completion-bash and the
// bash and zsh scripts that ask the program for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/option.h"

namespace flags {

// Candidates for the last of `words` (the partial command line after the
// program name), one per line: the listed options' "--name" forms that begin
// with it ("--no-name" too for switches once it reads as a negation, and
// "-x" when it is exactly that short name). Nothing when the word is a value
// being typed: after an option that takes one, after "=", after "--".
std::string Completions(const std::vector<Declaration>& options, const std::vector<std::string>& words);

// A bash script which, once sourced, completes `program`'s options by running
// the program typed with --completion-bash and the words up to the cursor,
// and falls back to file names when that gives nothing.
std::string BashCompletionScript(std::string_view program);

// The same for zsh.
std::string ZshCompletionScript(std::string_view program);

}  // namespace flags
