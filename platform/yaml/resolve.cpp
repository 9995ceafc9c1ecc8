/*
 * Turns the text of a scalar node into a typed value. Resolve picks the route: an explicit tag
 * goes to ResolveTagged, an untagged quoted scalar is a string at once, and a plain one goes to
 * ResolvePlain, which tries null, bool, integer and float in that order before settling on string.
 * Both routes share the public parsers, which answer an empty optional for text that is not of
 * their form. Nothing is kept between calls.
 */
#include "platform/yaml/resolve.h"

#include "platform/core/text.h"

#include <array>
#include <cmath>
#include <limits>

namespace yaml {
namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number forms may carry underscores anywhere after their first character.
std::string WithoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

bool StartsLikeNumber(std::string_view text) {
  return !text.empty() && (IsDigit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.');
}

// The 99 for a character that is no digit lies above every base used here, so the `d >= base` test
// in ParseDigits refuses it without a separate check.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

std::optional<uint64_t> ParseDigits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    auto d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return std::nullopt;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // base 10, v = 1844674407370955161 may still take the digit 5, which gives 2^64 - 1, but not
    // 6.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Decimal floats: [-+]? (.digits | digits(.digits?)?) ([eE][-+]?digits)?
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
  size_t int_digits = 0;
  for (; i < s.size() && IsDigit(s[i]); i++) int_digits++;
  size_t frac_digits = 0;
  bool point = i < s.size() && s[i] == '.';
  if (point) {
    i++;
    for (; i < s.size() && IsDigit(s[i]); i++) frac_digits++;
  }
  // At least one digit is needed on either side of the point: "1." and ".5" pass, "." and "-" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    size_t exp_digits = 0;
    for (; i < s.size() && IsDigit(s[i]); i++) exp_digits++;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Resolved Make(ScalarType type, std::string tag) {
  Resolved r;
  r.type = type;
  r.tag = std::move(tag);
  return r;
}

Resolved ResolvePlain(std::string_view text) {
  if (IsNull(text)) return Make(ScalarType::kNull, "!!null");
  if (auto b = ParseBool(text)) {
    Resolved r = Make(ScalarType::kBool, "!!bool");
    r.boolean = *b;
    return r;
  }
  // Must come before the float attempt, because ParseFloat accepts "8080" too and would turn
  // decimal integers into floats. Text refused here may still become a float: "08" is no octal
  // number but reads as 8.0.
  if (auto i = ParseInteger(text)) {
    Resolved r = Make(ScalarType::kInt, "!!int");
    r.integer = *i;
    return r;
  }
  if (auto f = ParseFloat(text)) {
    Resolved r = Make(ScalarType::kFloat, "!!float");
    r.number = *f;
    return r;
  }
  return Make(ScalarType::kStr, "!!str");
}

Resolved ResolveTagged(std::string_view tag, std::string_view text) {
  if (tag == "!") return Make(ScalarType::kStr, "!!str");
  std::string shorter = ShortTag(tag);
  if (!tag.starts_with(kYamlTagPrefix)) return Make(ScalarType::kOther, shorter);
  std::string_view name = tag.substr(kYamlTagPrefix.size());
  // The type stays kOther until the text proves to fit, so "abc" tagged as int comes back as
  // kOther with the tag "!!int", ready for an error message.
  Resolved r = Make(ScalarType::kOther, shorter);
  if (name == "str") {
    r.type = ScalarType::kStr;
  } else if (name == "null") {
    // The text is not looked at: even "x" is null under this tag.
    r.type = ScalarType::kNull;
  } else if (name == "bool") {
    if (auto b = ParseBool(text)) {
      r.type = ScalarType::kBool;
      r.boolean = *b;
    }
  } else if (name == "int") {
    if (auto i = ParseInteger(text)) {
      r.type = ScalarType::kInt;
      r.integer = *i;
    }
  } else if (name == "float") {
    std::optional<double> f = ParseFloat(text);
    if (!f) {
      // ParseFloat already takes decimal integers, so this serves the prefixed forms: "0x1F"
      // tagged as float gives 31.0. Magnitudes above 2^53 may be rounded.
      if (auto i = ParseInteger(text)) {
        double m = static_cast<double>(i->magnitude);
        f = i->negative ? -m : m;
      }
    }
    if (f) {
      r.type = ScalarType::kFloat;
      r.number = *f;
    }
  }
  return r;
}

}  // namespace

std::optional<int64_t> Integer::ToInt64() const {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kLimit) return std::nullopt;
    // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
    return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude >= kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kYamlTagPrefix)) return "!!" + std::string(tag.substr(kYamlTagPrefix.size()));
  return std::string(tag);
}

bool IsNull(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                             "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n",     "N",     "no",  "No",  "NO", "false",
                                                              "False", "FALSE", "off", "Off", "OFF"};
  // The longest word, "false", has five characters.
  if (text.size() > 5) return std::nullopt;
  for (auto w : kTrue) {
    if (text == w) return true;
  }
  for (auto w : kFalse) {
    if (text == w) return false;
  }
  return std::nullopt;
}

std::optional<Integer> ParseInteger(std::string_view text) {
  // Looks at the raw text, before underscores go, so that "_1" stays a string.
  if (!StartsLikeNumber(text)) return std::nullopt;
  std::string plain = WithoutUnderscores(text);
  std::string_view s = plain;
  Integer out;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // A single "0" skips this and is read as decimal. A bare "0x" loses its prefix and leaves no
  // digits, which ParseDigits refuses.
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    size_t prefix = 2;
    if (p == 'x' || p == 'X') {
      base = 16;
    } else if (p == 'o' || p == 'O') {
      base = 8;
    } else if (p == 'b' || p == 'B') {
      base = 2;
    } else {
      base = 8;  // a leading zero alone
      prefix = 1;
    }
    s.remove_prefix(prefix);
  }
  auto v = ParseDigits(s, base);
  if (!v) return std::nullopt;
  out.magnitude = *v;
  if (out.negative && out.magnitude > (uint64_t{1} << 63)) return std::nullopt;
  // Makes "-0" equal to "0" under the memberwise comparison of Integer.
  if (out.magnitude == 0) out.negative = false;
  return out;
}

std::optional<double> ParseFloat(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kInf = {".inf", ".Inf", ".INF"};
  static constexpr std::array<std::string_view, 3> kNan = {".nan", ".NaN", ".NAN"};
  // Compared before the sign is split off: "-.nan" is not a number, while "-.inf" is.
  for (auto w : kNan) {
    if (text == w) return std::numeric_limits<double>::quiet_NaN();
  }
  std::string_view unsigned_text = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    unsigned_text.remove_prefix(1);
  }
  for (auto w : kInf) {
    if (unsigned_text == w) return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (!StartsLikeNumber(text)) return std::nullopt;
  std::string plain = WithoutUnderscores(text);
  if (!IsDecimalFloat(plain)) return std::nullopt;
  std::string_view s = plain;
  // `s` has a first character here, since IsDecimalFloat demands a digit.
  if (s[0] == '+') s.remove_prefix(1);
  return core::ParseDecimalDouble(s);
}

Resolved Resolve(const Node& node) {
  // The tag outranks the quoting: a quoted "8080" tagged as int is an integer.
  if (!node.tag.empty()) return ResolveTagged(node.tag, node.text);
  if (!node.plain) return Make(ScalarType::kStr, "!!str");
  return ResolvePlain(node.text);
}

}  // namespace yaml
