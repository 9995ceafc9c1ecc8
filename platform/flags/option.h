// Option declarations and the typed handles that read their values.
//
// An option is declared once on a Parser (parser.h), which owns its state.
// The handle the declaration returns refines it (short name, default text,
// hidden, maximum) before parsing and reads its value after a successful
// Parse. A handle stays valid as long as its Parser lives. Declaring and
// parsing are not thread-safe; reading values afterwards is.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/core/duration.h"

namespace flags {

// How an option's value is read. Text: as written. Switch: no value, on when
// named, off in its "--no-NAME" form. Duration: core::ParseDuration. Number: a
// decimal floating-point text truncated toward zero to int64.
enum class Kind { kText, kSwitch, kDuration, kNumber };

struct Declaration {
  std::string name;  // written "--name"
  std::string help;
  char short_name = 0;             // written "-c"; 0 for none
  std::string default_text;        // empty for none
  Kind kind = Kind::kText;
  bool hidden = false;             // left out of the help screen
  std::optional<int64_t> maximum;  // numbers only: larger values are refused
};

// One option's parsed value; the alternative follows the kind.
using Value = std::variant<std::string, bool, core::Duration, int64_t>;

namespace internal {

// The parser's own options, which act when named instead of holding a value
// for the caller.
enum class Builtin { kNone, kHelp, kHelpLong, kHelpMan, kCompletionBash, kCompletionScriptBash, kCompletionScriptZsh };

struct Slot {
  Declaration decl;
  Builtin builtin = Builtin::kNone;
  Value value;
};

}  // namespace internal

template <class T>
class Option {
 public:
  Option& Short(char letter) {
    slot_->decl.short_name = letter;
    return *this;
  }
  Option& Default(std::string text) {
    slot_->decl.default_text = std::move(text);
    return *this;
  }
  Option& Hidden() {
    slot_->decl.hidden = true;
    return *this;
  }
  Option& Max(int64_t limit)
    requires std::same_as<T, int64_t>
  {
    slot_->decl.maximum = limit;
    return *this;
  }

  // The parsed value; T{} before a successful Parse.
  const T& value() const { return std::get<T>(slot_->value); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const Declaration& decl() const { return slot_->decl; }

 private:
  friend class Parser;
  explicit Option(internal::Slot* slot) : slot_(slot) {}
  internal::Slot* slot_;
};

using TextOption = Option<std::string>;
using SwitchOption = Option<bool>;
using DurationOption = Option<core::Duration>;
using NumberOption = Option<int64_t>;

}  // namespace flags
