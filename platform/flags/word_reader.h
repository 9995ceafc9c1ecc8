// Splits command-line words into tokens: long and short option names, values
// and positional arguments.
//
// "--" makes every later word a positional argument; "--name=value" gives a
// long name followed by the value; "-xVALUE" gives a short name followed by
// the value when x takes one, while after a short switch the rest of the word
// is read as further short names; "@path" is replaced by the lines of that
// file (see args_file.h), files named in files included, to a limited depth.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/args_file.h"

namespace flags {

struct Token {
  enum class Type { kEnd, kLong, kShort, kArg, kError };
  Type type = Type::kEnd;
  // kLong: the name; kShort: the letter (empty for a lone "-"); kArg: the
  // word; kError: the error text.
  std::string text;

  // The token as written: "--name", "-c" or the word itself.
  std::string Written() const;
};

class WordReader {
 public:
  // `short_takes_value` tells whether the short name given needs a value.
  // Both functions must outlive the reader.
  WordReader(const std::vector<std::string>& words, std::function<bool(std::string_view)> short_takes_value,
             const FileReader& read_file);

  // The next token; kEnd for ever once the words are used up. After a kError
  // token reading should stop.
  Token Next();

  // The words not read yet, as written.
  std::vector<std::string> Rest() const;

 private:
  struct Word {
    std::string text;
    int depth;  // how many arguments files deep it came from
  };

  std::deque<Word> words_;
  std::vector<Token> pushed_;  // tokens split off a word, read before words_
  bool positional_only_ = false;
  std::function<bool(std::string_view)> short_takes_value_;
  const FileReader& read_file_;
};

}  // namespace flags
