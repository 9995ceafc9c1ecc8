// The command-line option parser.
//
// Options are declared once, in help-screen order, then Parse reads the
// arguments that follow the program name. Parse never prints and never ends
// the process: its Outcome either says the values are set, or carries the
// exact texts for standard output and standard error and the exit status the
// caller should end the process with (0 after help and the other built-in
// outputs, 1 after an error).
//
// Every parser starts with the switch "help" (give it its short name through
// help()) and five hidden built-ins: help-long, help-man, completion-bash,
// completion-script-bash and completion-script-zsh.
//
// Not thread-safe while declaring or parsing; afterwards values are plain reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/flags/args_file.h"
#include "platform/flags/option.h"

namespace flags {

// What the caller knows about the process; see environment.h for helpers
// that compute each field.
struct Environment {
  std::string program;                    // last element of argv[0]'s path
  int width = 80;                         // the output width
  FileReader read_file = ReadArgumentsFile;  // reads "@file" arguments
};

struct Outcome {
  // false: every value is set and the caller goes on. true: the caller
  // writes the two texts and ends the process with `status`.
  bool exit = false;
  int status = 0;
  std::string standard_output;
  std::string standard_error;
  core::Error error;  // the fault when status is 1, without program name and hint
};

class Parser {
 public:
  Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser(Parser&&) = default;
  Parser& operator=(Parser&&) = default;

  // Declarations. REQUIRES: before Parse; a name not declared before.
  TextOption AddText(std::string name, std::string help);
  SwitchOption AddSwitch(std::string name, std::string help);
  DurationOption AddDuration(std::string name, std::string help);
  NumberOption AddNumber(std::string name, std::string help);

  // The help switch, declared first by the parser itself.
  SwitchOption help();

  // One line on what the program does, for the manual page.
  void SetSummary(std::string summary) { summary_ = std::move(summary); }

  // Every declaration, hidden ones included, in declaration order.
  std::vector<Declaration> Options() const;

  // Reads `args` (the process arguments after the program name). On success
  // every option holds its value: the one given, else its default, else
  // empty, off, zero.
  //
  // Outcomes, first match wins: a faulty declaration (duplicate name, bad
  // default) is an error; a hidden built-in reached before any syntax error
  // prints its output on standard output; a syntax error (unknown option,
  // missing value, positional argument, unreadable "@" file) is an error;
  // -h/--help prints the help screen on standard error; a value its kind
  // cannot read, or an option given twice, is an error. Errors are written
  // "PROGRAM: error: TEXT, try --help" on standard error.
  Outcome Parse(const std::vector<std::string>& args, const Environment& env);

  // The parsed value of the option named `name`, or nullptr.
  const Value* Find(std::string_view name) const;

 private:
  internal::Slot* Add(std::string name, std::string help, Kind kind, internal::Builtin builtin);
  internal::Slot* FindLong(std::string_view name) const;
  internal::Slot* FindShort(std::string_view letter) const;
  core::Error CheckDeclarations() const;

  std::vector<std::unique_ptr<internal::Slot>> slots_;
  std::string summary_;
};

}  // namespace flags
