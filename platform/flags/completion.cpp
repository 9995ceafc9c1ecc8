/*
 * Works out option candidates from the declarations and builds the shell scripts that ask for
 * them. Either script runs the program with --completion-bash and the words up to the cursor, then
 * reads back one candidate per line. An empty answer is therefore meaningful: it hands the word
 * over to the shell's file names.
 */
#include "platform/flags/completion.h"

#include <fmt/format.h>

namespace flags {
namespace {

// Matches whole words only: after "--file" the next word is a value, but "--file=/sr" already
// holds its value, so the word after it is completed as an option.
bool TakesValue(const std::vector<Declaration>& options, std::string_view word) {
  for (const auto& o : options) {
    if (o.kind == Kind::kSwitch) continue;
    if (word == "--" + o.name) return true;
    if (o.short_name != 0 && word == std::string("-") + o.short_name) return true;
  }
  return false;
}

// A name usable in a shell function's name.
std::string Identifier(std::string_view program) {
  std::string id;
  for (char c : program) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    id += plain ? c : '_';
  }
  return id;
}

// `text` as one single-quoted shell word.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, \' added and a new
      // one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string Completions(const std::vector<Declaration>& options, const std::vector<std::string>& words) {
  std::string current = words.empty() ? "" : words.back();
  // The last word is left out, since a "--" being typed there may be the start of an option.
  for (size_t i = 0; i + 1 < words.size(); i++) {
    if (words[i] == "--") return "";
  }
  if (words.size() >= 2) {
    const std::string& previous = words[words.size() - 2];
    // Bash splits --file=/sr into three words, so a value can follow a lone "=".
    if (previous == "=" || TakesValue(options, previous)) return "";
  }
  if (current.find('=') != std::string::npos) return "";

  std::string out;
  for (const auto& o : options) {
    if (o.hidden) continue;
    std::string name = "--" + o.name;
    if (name.starts_with(current)) out += name + "\n";
    // Three characters are the least that tell a negation: "--" lists none, "--n" does.
    if (o.kind == Kind::kSwitch && current.size() >= 3) {
      std::string negated = "--no-" + o.name;
      if (negated.starts_with(current)) out += negated + "\n";
    }
    if (o.short_name != 0 && current == std::string("-") + o.short_name) out += current + "\n";
  }
  return out;
}

std::string BashCompletionScript(std::string_view program) {
  // Doubled braces come out of fmt as single ones, so a brace meant for the shell must be written
  // twice.
  return fmt::format(
      R"SH(# bash completion for {0}. Load it with: source <({0} --completion-script-bash)
_{1}_complete() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local IFS=$'\n'
    local candidates
    candidates=$("${{COMP_WORDS[0]}}" --completion-bash "${{COMP_WORDS[@]:1:COMP_CWORD}}" 2>/dev/null)
    COMPREPLY=($(compgen -W "${{candidates}}" -- "${{cur}}"))
}}
complete -F _{1}_complete -o default {2}
)SH",
      program, Identifier(program), ShellQuote(program));
}

std::string ZshCompletionScript(std::string_view program) {
  // Zsh counts words from 1, so words[1] is the program. The (@) keeps empty words, so an empty
  // word at the cursor still reaches Completions.
  return fmt::format(
      R"SH(# zsh completion for {0}. Load it with: source <({0} --completion-script-zsh)
_{1}_complete() {{
  local -a candidates
  candidates=(${{(f)"$("${{words[1]}}" --completion-bash "${{(@)words[2,CURRENT]}}" 2>/dev/null)"}})
  if (( ${{#candidates}} )); then
    compadd -- "${{candidates[@]}}"
  else
    _files
  fi
}}
if ! (( $+functions[compdef] )); then
  autoload -Uz compinit && compinit
fi
compdef _{1}_complete {2}
)SH",
      program, Identifier(program), ShellQuote(program));
}

}  // namespace flags
