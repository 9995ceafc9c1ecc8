/*
 * Turns option text into typed values. ReadValue picks the reader by the declared kind and passes
 * a reader's error on unchanged. For numbers, ParseNumber checks the syntax by hand, then settles
 * zero and far too large values from the digit count, and converts to double only what is left.
 */
#include "platform/flags/value.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "platform/core/duration.h"
#include "platform/core/text.h"

namespace flags {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

core::Error InvalidNumber(std::string_view text) { return core::Error::New("invalid number " + core::Quote(text)); }

core::Error OutOfRange(std::string_view text) {
  return core::Error::New(fmt::format("number {} is out of range for a 64-bit integer", core::Quote(text)));
}

}  // namespace

core::Result<int64_t> ParseNumber(std::string_view text) {
  // Syntax: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits].
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  size_t i = 0;
  std::string digits;  // integer and fraction digits, without the point
  size_t int_digits = 0;
  while (i < body.size() && IsDigit(body[i])) digits += body[i++];
  // Taken before the fraction digits are appended, so it still marks where the decimal point
  // stood.
  int_digits = digits.size();
  if (i < body.size() && body[i] == '.') {
    i++;
    while (i < body.size() && IsDigit(body[i])) digits += body[i++];
  }
  // Refuses "", "+" and ".", while "5." and ".5" have a digit and pass.
  if (digits.empty()) return InvalidNumber(text);
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    i++;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    if (i == body.size() || !IsDigit(body[i])) return InvalidNumber(text);
    while (i < body.size() && IsDigit(body[i])) {
      // Saturate: anything this far out is either zero or out of range.
      if (exponent < 1'000'000) exponent = exponent * 10 + (body[i] - '0');
      i++;
    }
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over is a syntax error: "0x10" stops at the x.
  if (i != body.size()) return InvalidNumber(text);

  // The value lies in [10^(order-1), 10^order).
  size_t first = digits.find_first_not_of('0');
  // All digits are zero, so the exponent no longer matters.
  if (first == std::string::npos) return int64_t{0};
  // For "2.5e-1" the digits are "25": 1 - 0 - 1 = 0, so the value is below 1 and truncates to
  // zero. For "000123" it is 6 - 3 + 0 = 3.
  int64_t order = static_cast<int64_t>(int_digits) - static_cast<int64_t>(first) + exponent;
  if (order <= 0) return int64_t{0};
  // Order 20 means at least 10^19, beyond 2^63 (about 9.22 * 10^18). Order 19 can fall on either
  // side and is decided below.
  if (order > 19) return OutOfRange(text);

  const std::optional<double> parsed = core::ParseDecimalDouble(body);
  if (!parsed) return InvalidNumber(text);
  const double value = std::trunc(negative ? -*parsed : *parsed);
  // int64 holds [-2^63, 2^63).
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return OutOfRange(text);
  // The range check must come first, since casting a double that int64 cannot hold is undefined
  // behaviour.
  return static_cast<int64_t>(value);
}

core::Result<Value> ReadValue(const Declaration& decl, std::string_view text) {
  switch (decl.kind) {
    case Kind::kText:
      return Value(std::string(text));
    case Kind::kSwitch:
      if (text == "true") return Value(true);
      if (text == "false") return Value(false);
      return core::Error::New(fmt::format("invalid switch value {}, want true or false", core::Quote(text)));
    case Kind::kDuration: {
      auto d = core::ParseDuration(text);
      if (!d) return d.error();
      return Value(*d);
    }
    case Kind::kNumber: {
      auto n = ParseNumber(text);
      if (!n) return n.error();
      // Compared after truncation: with a maximum of 10, "10.5" is accepted as 10.
      if (decl.maximum && *n > *decl.maximum) {
        return core::Error::New(fmt::format("value {} for flag '{}' is above its maximum of {}", core::Quote(text),
                                            decl.name, *decl.maximum));
      }
      return Value(*n);
    }
  }
  return core::Error::New("unknown value kind");
}

}  // namespace flags
