/*
 * Turns words into tokens one at a time. Next takes words from the front of words_ and puts back
 * there whatever a word expands to, such as the remaining short names or the lines of a file, so
 * the order of the command line is kept. A value split off its option waits in pushed_ and is
 * handed out first.
 */
#include "platform/flags/word_reader.h"

#include "platform/core/text.h"

namespace flags {
namespace {

// Arguments files may name further arguments files, down to this depth; it
// stops a file that names itself.
constexpr int kMaxFileDepth = 16;

// Encodes a code point as UTF-8 in one to four bytes; U+00E9 becomes C3 A9.
std::string EncodeRune(char32_t r) {
  std::string out;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

}  // namespace

std::string Token::Written() const {
  switch (type) {
    case Type::kLong:
      return "--" + text;
    case Type::kShort:
      return "-" + text;
    default:
      return text;
  }
}

WordReader::WordReader(const std::vector<std::string>& words, std::function<bool(std::string_view)> short_takes_value,
                       const FileReader& read_file)
    : short_takes_value_(std::move(short_takes_value)), read_file_(read_file) {
  for (const auto& w : words) words_.push_back({w, 0});
}

// Covers words_ only; a value still waiting in pushed_ is not included.
std::vector<std::string> WordReader::Rest() const {
  std::vector<std::string> rest;
  for (const auto& w : words_) rest.push_back(w.text);
  return rest;
}

Token WordReader::Next() {
  for (;;) {
    if (!pushed_.empty()) {
      Token t = std::move(pushed_.back());
      pushed_.pop_back();
      return t;
    }
    if (words_.empty()) return {Token::Type::kEnd, ""};
    Word word = std::move(words_.front());
    words_.pop_front();
    const std::string& w = word.text;

    // Tested before any prefix, so after "--" even "-x", "@path" or a second "--" is a plain
    // argument.
    if (positional_only_) return {Token::Type::kArg, w};
    if (w == "--") {
      positional_only_ = true;
      continue;
    }
    if (w.starts_with("--")) {
      // Splits at the first "=": "--a=b=c" gives the name "a" and the value "b=c", and "--a="
      // gives an empty value rather than none.
      size_t eq = w.find('=', 2);
      if (eq == std::string::npos) return {Token::Type::kLong, w.substr(2)};
      pushed_.push_back({Token::Type::kArg, w.substr(eq + 1)});
      return {Token::Type::kLong, w.substr(2, eq - 2)};
    }
    if (w.starts_with("-")) {
      if (w.size() == 1) return {Token::Type::kShort, ""};
      // Decodes a whole character, so a short name outside ASCII is not cut into bytes.
      core::Rune r = core::DecodeRune(std::string_view(w).substr(1));
      std::string letter = EncodeRune(r.value);
      std::string rest = w.substr(1 + r.size);
      if (!rest.empty()) {
        if (short_takes_value_(letter)) {
          pushed_.push_back({Token::Type::kArg, rest});
        } else {
          // With v a switch, "-vh" returns "v" and leaves "-h" as the next word, at the same file
          // depth.
          words_.push_front({"-" + rest, word.depth});
        }
      }
      return {Token::Type::kShort, letter};
    }
    if (w.starts_with("@")) {
      std::string path = w.substr(1);
      // Checked before reading: command-line words have depth 0, so files open up to 16 levels
      // deep.
      if (word.depth >= kMaxFileDepth) {
        return {Token::Type::kError,
                "failed to read arguments from " + core::Quote(path) + ": too many nested arguments files"};
      }
      auto contents = read_file_(path);
      if (!contents) return {Token::Type::kError, contents.error().message()};
      std::vector<std::string> lines = ArgumentLines(*contents);
      // Pushed in reverse so that the first line ends up in front. The lines then pass through
      // this loop like other words and may themselves be options or "@path".
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) words_.push_front({std::move(*it), word.depth + 1});
      continue;
    }
    return {Token::Type::kArg, w};
  }
}

}  // namespace flags
