/*
 * Turns an argument list into option values in two stages. Parse checks the declarations, resets
 * the values and takes tokens from a WordReader, at first only collecting each named slot with its
 * text. Once the line has been read without a fault, ReadValue converts the collected texts, and
 * defaults fill the options not named. slots_ is the shared state: Add appends to it, option
 * handles and both lookups point into it, and Options copies the declarations out of it for the
 * help texts. Errors and built-in outputs leave Parse early with a finished Outcome.
 */
#include "platform/flags/parser.h"

#include <fmt/format.h>

#include <set>

#include "platform/core/text.h"
#include "platform/flags/completion.h"
#include "platform/flags/help.h"
#include "platform/flags/man_page.h"
#include "platform/flags/value.h"
#include "platform/flags/word_reader.h"

namespace flags {
namespace {

using internal::Builtin;
using internal::Slot;

// The alternative has to match the kind, because Option<T>::value() reads it with std::get<T>,
// which throws on another one.
Value ZeroOf(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return std::string();
    case Kind::kSwitch:
      return false;
    case Kind::kDuration:
      return core::Duration{};
    case Kind::kNumber:
      return int64_t{0};
  }
  return std::string();
}

Outcome Fail(const Environment& env, core::Error error) {
  Outcome o;
  o.exit = true;
  o.status = 1;
  // The message is read here, before the error is moved away below.
  o.standard_error = fmt::format("{}: error: {}, try --help\n", env.program, error.message());
  o.error = std::move(error);
  return o;
}

Outcome Fail(const Environment& env, std::string message) { return Fail(env, core::Error::New(std::move(message))); }

Outcome Print(std::string standard_output) {
  Outcome o;
  o.exit = true;
  o.standard_output = std::move(standard_output);
  return o;
}

}  // namespace

Parser::Parser() {
  // This has to be the first slot, because help() returns the front one.
  Add("help", "Show context-sensitive help (also try --help-long and --help-man).", Kind::kSwitch, Builtin::kHelp);
  const struct {
    const char* name;
    const char* help;
    Builtin builtin;
  } hidden[] = {
      {"help-long", "Generate long help.", Builtin::kHelpLong},
      {"help-man", "Generate a man page.", Builtin::kHelpMan},
      {"completion-bash", "Output possible completions for the given args.", Builtin::kCompletionBash},
      {"completion-script-bash", "Generate completion script for bash.", Builtin::kCompletionScriptBash},
      {"completion-script-zsh", "Generate completion script for ZSH.", Builtin::kCompletionScriptZsh},
  };
  for (const auto& h : hidden) Add(h.name, h.help, Kind::kSwitch, h.builtin)->decl.hidden = true;
}

Slot* Parser::Add(std::string name, std::string help, Kind kind, Builtin builtin) {
  // Each slot is allocated on its own, so the pointers held by option handles survive the growth
  // of slots_.
  auto slot = std::make_unique<Slot>();
  slot->decl.name = std::move(name);
  slot->decl.help = std::move(help);
  slot->decl.kind = kind;
  slot->builtin = builtin;
  slot->value = ZeroOf(kind);
  slots_.push_back(std::move(slot));
  return slots_.back().get();
}

TextOption Parser::AddText(std::string name, std::string help) {
  return TextOption(Add(std::move(name), std::move(help), Kind::kText, Builtin::kNone));
}
SwitchOption Parser::AddSwitch(std::string name, std::string help) {
  return SwitchOption(Add(std::move(name), std::move(help), Kind::kSwitch, Builtin::kNone));
}
DurationOption Parser::AddDuration(std::string name, std::string help) {
  return DurationOption(Add(std::move(name), std::move(help), Kind::kDuration, Builtin::kNone));
}
NumberOption Parser::AddNumber(std::string name, std::string help) {
  return NumberOption(Add(std::move(name), std::move(help), Kind::kNumber, Builtin::kNone));
}

SwitchOption Parser::help() { return SwitchOption(slots_.front().get()); }

std::vector<Declaration> Parser::Options() const {
  std::vector<Declaration> decls;
  for (const auto& s : slots_) decls.push_back(s->decl);
  return decls;
}

const Value* Parser::Find(std::string_view name) const {
  Slot* slot = FindLong(name);
  return slot ? &slot->value : nullptr;
}

Slot* Parser::FindLong(std::string_view name) const {
  for (const auto& s : slots_) {
    if (s->decl.name == name) return s.get();
  }
  return nullptr;
}

Slot* Parser::FindShort(std::string_view letter) const {
  if (letter.size() != 1) return nullptr;
  for (const auto& s : slots_) {
    // 0 stands for no short name, so it must not match a letter that is a NUL byte.
    if (s->decl.short_name != 0 && s->decl.short_name == letter[0]) return s.get();
  }
  return nullptr;
}

core::Error Parser::CheckDeclarations() const {
  std::set<std::string_view> names;
  std::set<char> shorts;
  for (const auto& s : slots_) {
    const Declaration& decl = s->decl;
    if (decl.name.empty() || decl.name[0] == '-' || decl.name.find('=') != std::string::npos) {
      return core::Error::New("invalid flag name " + core::Quote(decl.name));
    }
    if (!names.insert(decl.name).second) return core::Error::New("duplicate long flag --" + decl.name);
    if (decl.short_name != 0) {
      unsigned char c = static_cast<unsigned char>(decl.short_name);
      if (c <= ' ' || c >= 0x7f || c == '-') return core::Error::New("invalid short flag for --" + decl.name);
      if (!shorts.insert(decl.short_name).second) {
        return core::Error::New(std::string("duplicate short flag -") + decl.short_name);
      }
    }
    if (!decl.default_text.empty()) {
      // Every default is read here, even that of an option the line will set, so that Parse can
      // later take its value without a check.
      auto value = ReadValue(decl, decl.default_text);
      if (!value) {
        return core::Error::Wrap(fmt::format("invalid default for flag '{}': {}", decl.name, value.error().message()),
                                 value.error());
      }
    }
  }
  return core::Error();
}

Outcome Parser::Parse(const std::vector<std::string>& args, const Environment& env) {
  if (core::Error fault = CheckDeclarations()) return Fail(env, fault);
  // Clears what an earlier Parse stored, so that no value carries over.
  for (auto& s : slots_) s->value = ZeroOf(s->decl.kind);

  // The reader asks whether a short letter takes a value: in "-f/x" the rest is the value of f,
  // while in "-hx" it is a further letter. An unknown letter counts as taking none and is refused
  // in the loop.
  WordReader reader(
      args,
      [this](std::string_view letter) {
        Slot* slot = FindShort(letter);
        return slot != nullptr && slot->decl.kind != Kind::kSwitch;
      },
      env.read_file);

  // Reading: syntax only. Values are read once the whole line is known to be
  // well formed, so that a help request beats a bad value.
  struct Given {
    Slot* slot;
    std::string text;
  };
  std::vector<Given> given;
  bool help = false;
  for (;;) {
    Token token = reader.Next();
    if (token.type == Token::Type::kEnd) break;
    if (token.type == Token::Type::kError) return Fail(env, token.text);
    // Values are taken together with their option below, so an argument seen here belongs to none:
    // "--verbose=false" ends with "unexpected false".
    if (token.type == Token::Type::kArg) return Fail(env, "unexpected " + token.text);

    Slot* slot = nullptr;
    bool negated = false;
    if (token.type == Token::Type::kLong) {
      slot = FindLong(token.text);
      // The exact name is tried first, so an option declared as "no-x" is found before this is
      // read as switching "x" off.
      if (slot == nullptr && token.text.starts_with("no-")) {
        slot = FindLong(std::string_view(token.text).substr(3));
        negated = true;
      }
      if (slot == nullptr) return Fail(env, "unknown long flag '" + token.Written() + "'");
    } else {
      slot = FindShort(token.text);
      if (slot == nullptr) return Fail(env, "unknown short flag '" + token.Written() + "'");
    }

    if (slot->decl.kind == Kind::kSwitch) {
      // Switches are stored as text too, so they pass through the same repeat check and ReadValue
      // as the others; "--verbose --no-verbose" counts as a repeat.
      given.push_back({slot, negated ? "false" : "true"});
      // The negated form of a built-in does nothing: "--no-help" is accepted and shows no help.
      if (negated) continue;
      switch (slot->builtin) {
        case Builtin::kNone:
          break;
        case Builtin::kHelp:
          help = true;
          break;
        case Builtin::kHelpLong:
          return Print(LongHelp(Options(), env.program, env.width));
        case Builtin::kHelpMan:
          return Print(ManPage(Options(), env.program, summary_));
        case Builtin::kCompletionBash:
          // Rest() hands over the words not yet read, so an unknown option among them is no error.
          return Print(Completions(Options(), reader.Rest()));
        case Builtin::kCompletionScriptBash:
          return Print(BashCompletionScript(env.program));
        case Builtin::kCompletionScriptZsh:
          return Print(ZshCompletionScript(env.program));
      }
      continue;
    }
    // Only switches have a "--no-" form. This comes before the value is read, so that "--no-file"
    // is reported as unknown and not as lacking an argument.
    if (negated) return Fail(env, "unknown long flag '" + token.Written() + "'");
    Token value = reader.Next();
    if (value.type == Token::Type::kError) return Fail(env, value.text);
    if (value.type != Token::Type::kArg) return Fail(env, "expected argument for flag '" + token.Written() + "'");
    given.push_back({slot, std::move(value.text)});
  }

  if (help) {
    Outcome o;
    o.exit = true;
    o.standard_error = HelpScreen(Options(), env.program, env.width);
    return o;
  }

  std::set<const Slot*> seen;
  for (auto& [slot, text] : given) {
    // Repeats and values are checked together in command-line order, so the first fault of either
    // sort on the line is the one reported.
    if (!seen.insert(slot).second) return Fail(env, "flag '" + slot->decl.name + "' cannot be repeated");
    auto value = ReadValue(slot->decl, text);
    if (!value) return Fail(env, value.error());
    slot->value = std::move(value).value();
  }
  for (auto& s : slots_) {
    // An option given with empty text, as in "--file=", is in seen and keeps the empty value
    // instead of its default.
    if (seen.contains(s.get()) || s->decl.default_text.empty()) continue;
    s->value = ReadValue(s->decl, s->decl.default_text).value();  // checked by CheckDeclarations
  }
  return Outcome();
}

}  // namespace flags
