// Small text helpers shared by the logger, the option parser and the YAML
// decoder: UTF-8 decoding, printability, and double-quoted escaping.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The code point at the start of `s` and its length in bytes. An invalid or
// truncated sequence gives kInvalidRune with length 1; empty input, length 0.
inline constexpr char32_t kInvalidRune = 0xFFFD;
struct Rune {
  char32_t value;
  size_t size;
  bool valid;
};
Rune DecodeRune(std::string_view s);

bool IsValidUtf8(std::string_view s);
// Number of code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: what
// Unicode assigns to one of those categories. Unassigned code points, format
// characters, private use and spaces other than U+0020 are not printable.
bool IsPrintable(char32_t r);
// White space as Unicode defines it.
bool IsUnicodeSpace(char32_t r);

// `s` in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for other control bytes and invalid UTF-8, \uNNNN or \UNNNNNNNN for
// other non-printable characters. Printable characters stay as they are.
std::string Quote(std::string_view s);

// `s` without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

std::string ToLowerAscii(std::string_view s);
// Each code point replaced by its simple lower-case mapping (so U+0130, I
// with a dot, becomes a plain i); invalid UTF-8 stays as it is.
std::string ToLowerUnicode(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// strtod(3) of the whole of `s` (which must hold a number strtod reads to
// its end); `out_of_range` tells whether it set ERANGE (a magnitude too
// large, or one too small for a normal double).
double StrtodOf(std::string_view s, bool& out_of_range);

// The whole of `s` as a decimal number, as std::from_chars reads a double
// in its general format: an optional "-", digits with an optional point
// (".5" and "5." too), an optional exponent ("e", sign, digits); the nearest
// double, a subnormal one included. Nothing for any other text (inf and nan
// among them, a "+" or a blank) and for a value beyond a double's range (a
// magnitude too large, or one so small it is zero). Unlike from_chars it
// needs no part of the C++ runtime that brings in libm.
std::optional<double> ParseDecimalDouble(std::string_view s);

}  // namespace core
