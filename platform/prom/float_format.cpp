#include "platform/prom/float_format.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace prom {
namespace {

// The shortest digits that read back as `value` (finite, not zero) in
// std::to_chars's scientific form: "-1.2345e+05", "5e-324". From fmt's
// shortest form, which may be plain ("0.0001", "123456") or scientific
// ("1e+21"): std::to_chars would bring in libm with the C++ runtime.
std::string ShortestScientific(double value) {
  char buf[64];
  const auto end = fmt::format_to_n(buf, sizeof buf, "{}", value).out;
  std::string_view text(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  int exponent = 0;
  if (const size_t e = text.find('e'); e != std::string_view::npos) {
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  // The digits, and the power of ten of the last one.
  std::string digits;
  for (char c : text) {
    if (c == '.') {
      exponent -= static_cast<int>(text.size() - text.find('.') - 1);
    } else {
      digits += c;
    }
  }
  const size_t first = digits.find_first_not_of('0');
  digits.erase(0, first);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    exponent++;
  }
  exponent += static_cast<int>(digits.size()) - 1;  // of the first digit
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

}  // namespace

void AppendFloat(std::string& out, double value) {
  if (value == 0) {
    out += '0';
    return;
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // A whole number below a million (most figures are counts) is its digits.
  if (value > -1e6 && value < 1e6) {
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) {
      char digits[24];
      out.append(digits, fmt::format_to(digits, "{}", whole));
      return;
    }
  }
  // The shortest round-trip digits, in "d.ddde±XX" form.
  const std::string shortest = ShortestScientific(value);
  const std::string_view sci(shortest);
  const size_t e_pos = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    out += sci;
    return;
  }
  std::string_view mantissa = sci.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    return;
  }
  out.append(digits, 0, int_len);
  out += '.';
  out.append(digits, int_len);
}

std::string FormatFloat(double value) {
  std::string out;
  AppendFloat(out, value);
  return out;
}

}  // namespace prom
