// Test helpers for the completion tests of the parser and of the programs
// that use it: candidates checked against a table, and a program's options
// completed through its bash and zsh scripts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/flags/completion.h"
#include "platform/flags/test_shell.h"

namespace flags {

struct CompletionCase {
  std::vector<std::string> words;  // the partial command line after the program name
  std::string want;                // Completions' text
};

inline void ExpectCompletions(const std::vector<Declaration>& options, const std::vector<CompletionCase>& cases) {
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += "[" + w + "]";
    EXPECT_EQ(Completions(options, c.words), c.want) << words;
  }
}

// A shell function `name` that runs the program at `path` with `name` as its
// argv[0], so that the program introduces itself by that name.
inline std::string ProgramFunction(const std::string& path, const std::string& name) {
  return name + "() { (exec -a " + name + " " + QuoteForShell(path) + " \"$@\"); }\n";
}

// Sources the bash script that the program at `path`, called `name`, prints
// for --completion-script-bash and runs its completion function the way bash
// would on each of `lines` (shell words after the program's name, the last
// one being the word typed), which calls the program back. Output: the
// `complete -p` line, then one line of candidates per completion.
inline ShellResult CompleteWithBash(const std::string& path, const std::string& name,
                                    const std::vector<std::string>& lines) {
  std::string script = ProgramFunction(path, name) + "source <(" + name + " --completion-script-bash) || exit 9\n" +
                       "complete -p " + name + "\n" +
                       "show() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _" + name +
                       "_complete; echo \"${COMPREPLY[*]}\"; }\n";
  for (const auto& line : lines) script += "show " + name + " " + line + "\n";
  return RunShell("bash --norc --noprofile -c " + QuoteForShell(script) + " 2>&1");
}

// The same with zsh. compadd and _files only work inside a completion
// widget; stand-ins print what they were given. Output: the function
// registered for `name`, then what each completion offered.
inline ShellResult CompleteWithZsh(const std::string& path, const std::string& name,
                                   const std::vector<std::string>& lines) {
  std::string script = "compadd() { print -r -- \"compadd $*\" }\n"
                       "_files() { print -r -- \"_files\" }\n" +
                       ProgramFunction(path, name) + "source <(" + name + " --completion-script-zsh) || exit 9\n" +
                       "print -r -- \"registered $_comps[" + name + "]\"\n";
  for (const auto& line : lines) {
    script += "words=(" + name + " " + line + "); CURRENT=${#words}; _" + name + "_complete\n";
  }
  return RunShell("zsh -f -c " + QuoteForShell(script) + " 2>&1");
}

}  // namespace flags
