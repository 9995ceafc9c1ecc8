/*
 * Decodes, checks, counts, quotes, trims and re-cases UTF-8 text, and parses decimal numbers. The
 * loops over whole characters take one rune from DecodeRune and drop its size from the text; that
 * size is at least 1 for non-empty input, so malformed bytes cannot stall them. Printability and
 * lower case come from binary searches in sorted Unicode tables. Number parsing checks the syntax
 * itself and leaves the value to strtod.
 */
#include "platform/core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <span>

#include "platform/core/unicode_tables.h"

namespace core {

// The lead byte gives the number of continuation bytes, the first payload bits and the smallest
// value that needs this length. C2 B5 starts with r = 2 and ends as (2 << 6) | 0x35 = 0xB5. A
// fault has size 1, so callers resume at the very next byte.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kInvalidRune, 0, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need = 0;
  char32_t r = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms of ASCII, and bytes above F4 only values beyond
  // U+10FFFF, so the ranges leave them out.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalidRune, 1, false};
  }
  if (s.size() < need + 1) return {kInvalidRune, 1, false};
  for (size_t i = 1; i <= need; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kInvalidRune, 1, false};
    r = (r << 6) | (b & 0x3F);
  }
  // Catches what the lead byte cannot rule out: overlong forms such as E0 80 80, surrogates, and
  // values past the end such as F4 90 80 80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kInvalidRune, 1, false};
  return {r, need + 1, true};
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s.front()) < 0x80) {  // ASCII, the usual case: no decoding
      s.remove_prefix(1);
      continue;
    }
    Rune r = DecodeRune(s);
    if (!r.valid) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

// Each byte that does not decode counts as one rune, so "\xff\xff" gives 2.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    n++;
  }
  return n;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The entry of a sorted table of non-overlapping first..last entries whose
// span holds `r`, or null.
template <class Entry>
const Entry* EntryHolding(std::span<const Entry> table, char32_t r) {
  // Finds the first entry that ends at or after `r`. With sorted entries that do not overlap no
  // other can hold it, so only the start is left to check.
  auto it = std::lower_bound(table.begin(), table.end(), r, [](const Entry& e, char32_t c) { return e.last < c; });
  return it != table.end() && it->first <= r ? &*it : nullptr;
}

}  // namespace

bool IsPrintable(char32_t r) {
  if (r < 0x7F) return r >= 0x20;
  return EntryHolding(unicode::kGraphic, r) != nullptr;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!r.valid) {
      // Shows the raw byte and moves on by one, so whatever follows a broken sequence is decoded
      // afresh.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    switch (r.value) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintable(r.value)) {
          out.append(s.substr(0, r.size));
        } else if (r.value < 0x20 || r.value == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.value));
        } else if (r.value < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r.value));
        }
    }
    s.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!r.valid || !IsUnicodeSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last UTF-8 sequence.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
    Rune r = DecodeRune(s.substr(start));
    // The rune must fill the whole tail. For "a" and a stray 0x85, start steps back to the "a",
    // which decodes to 1 byte of 2, so trimming stops instead of cutting off the wrong bytes.
    if (!r.valid || r.size != s.size() - start || !IsUnicodeSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

// Bytes of multi-byte sequences lie outside A to Z, so UTF-8 text keeps its other characters
// intact.
std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  const unicode::LowerRun* run = EntryHolding(unicode::kLower, r);
  // A run may cover only every stride-th rune: with first 0x100, stride 2 and delta 1, 0x100
  // becomes 0x101 while 0x101 stays.
  if (run == nullptr || (r - run->first) % run->stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run->delta);
}

// The reverse of DecodeRune, in the shortest form: 0xB5 becomes C2 B5. It does not check `r`,
// which must be a valid code point.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace

// Bytes that do not decode are copied unchanged. The result may differ in length from the input,
// as a lower-case form can take another number of bytes; the reserved size is only an estimate.
std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.valid) {
      AppendRune(out, LowerRune(r.value));
    } else {
      out.push_back(s[0]);
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is a decimal number in from_chars's general syntax.
bool IsDecimalSyntax(std::string_view s) {
  // Narrower than strtod: a leading space or plus sign, hexadecimal, "inf" and "nan" all fail.
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (i < s.size() && IsAsciiDigit(s[i])) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && IsAsciiDigit(s[i])) i++, digits++;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t exponent_digits = 0;
    while (i < s.size() && IsAsciiDigit(s[i])) i++, exponent_digits++;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

double StrtodOf(std::string_view s, bool& out_of_range) {
  // strtod needs a terminated text: a copy on the stack for the usual sizes.
  char small[64];
  std::string large;
  const char* terminated = small;
  // Strictly less, to leave room for the terminator: up to 63 characters fit.
  if (s.size() < sizeof small) {
    s.copy(small, s.size());
    small[s.size()] = '\0';
  } else {
    large.assign(s);
    terminated = large.c_str();
  }
  // strtod sets errno on a range fault but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  const double v = std::strtod(terminated, nullptr);
  out_of_range = errno == ERANGE;
  return v;
}

// Refuses malformed text and values a double cannot hold: "1e999" comes back infinite and "1e-999"
// as zero, both with ERANGE. A plain "0" raises no range fault and passes.
std::optional<double> ParseDecimalDouble(std::string_view s) {
  if (!IsDecimalSyntax(s)) return std::nullopt;
  bool out_of_range = false;
  const double v = StrtodOf(s, out_of_range);
  // ERANGE comes with a subnormal result too, which is in range.
  if (out_of_range && (std::isinf(v) || v == 0)) return std::nullopt;
  return v;
}

}  // namespace core
