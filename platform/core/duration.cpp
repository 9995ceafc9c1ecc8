/*
 * Converts nanosecond counts to text such as "1m30s" and back. Formatting fills a small buffer
 * from its end towards its start: each step takes the current start index and returns the new one,
 * so the parts are written in reverse, unit first and sign last. Parsing goes left to right over
 * pairs of number and unit and sums them in an unsigned total that may reach 2^63, one more than
 * the largest positive result, so that the lowest value can be read too.
 */
#include "platform/core/duration.h"

#include <array>

#include "platform/core/text.h"

namespace core {
namespace {

// Writes v / 10^prec's fraction into the end of buf (omitting trailing zeros
// and the point when the fraction is zero). Returns the new start and v / 10^prec.
std::pair<size_t, uint64_t> FormatFraction(std::array<char, 32>& buf, size_t w, uint64_t v, int prec) {
  // Digits come lowest first, so zeros are skipped until the first nonzero digit, and later zeros
  // are kept. With v = 1500 and prec = 3 the digits are 0, 0, 5: "5" is written, then the point,
  // and 1 is returned as the whole part.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

// Zero needs its own branch because the loop would write nothing for it; "1h0m0s" gets its zeros
// from there.
size_t FormatInt(std::array<char, 32>& buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error InvalidDuration(std::string_view orig) { return Error::New("invalid duration " + Quote(orig)); }

}  // namespace

std::string FormatDuration(Duration d) {
  std::array<char, 32> buf{};
  size_t w = buf.size();
  uint64_t u = static_cast<uint64_t>(d.ns);
  bool neg = d.ns < 0;
  // Unsigned negation also works for the lowest int64_t and gives 2^63, where negating d.ns itself
  // would overflow.
  if (neg) u = -u;
  if (u < static_cast<uint64_t>(Duration::kSecond)) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(Duration::kMicrosecond)) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(Duration::kMillisecond)) {
      prec = 3;
      // The second byte goes in first, as the buffer fills backwards.
      buf[--w] = '\xb5';  // U+00B5, the micro sign, in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    std::tie(w, u) = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    std::tie(w, u) = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    // Minutes appear from 60 s and hours from 60 min; once a larger unit is shown, the smaller
    // ones are too, even at zero.
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return InvalidDuration(orig);

  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return InvalidDuration(orig);
    // The integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); i++) {
      // Keeps v * 10 + 9 within 64 bits, so the check against kMax below sees a value that has not
      // wrapped.
      if (v > (kMax - 1) / 10) return InvalidDuration(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) return InvalidDuration(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && is_digit(s[j]); j++) {
        // Surplus digits are still consumed so that the unit is found after them; scale stops
        // growing together with f.
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;  // further digits cannot change the result
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMax) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return InvalidDuration(orig);
    // The unit.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !is_digit(s[k])) k++;
    // The unit runs to the next digit or point, so a trailing space joins it and makes it unknown.
    std::string_view unit_text = s.substr(0, k);
    if (unit_text.empty()) return Error::New("missing unit in duration " + Quote(orig));
    uint64_t unit = 0;
    if (unit_text == "ns") unit = Duration::kNanosecond;
    else if (unit_text == "us" || unit_text == "\xc2\xb5s" || unit_text == "\xce\xbcs") unit = Duration::kMicrosecond;
    else if (unit_text == "ms") unit = Duration::kMillisecond;
    else if (unit_text == "s") unit = Duration::kSecond;
    else if (unit_text == "m") unit = Duration::kMinute;
    else if (unit_text == "h") unit = Duration::kHour;
    else return Error::New("unknown unit " + Quote(unit_text) + " in duration " + Quote(orig));
    s.remove_prefix(k);

    // Dividing the limit avoids a wrapped product: kMax / kHour is 2562047, so "3000000h" stops
    // here.
    if (v > kMax / unit) return InvalidDuration(orig);
    v *= unit;
    if (f > 0) {
      // For "1.5s", f = 5 and scale = 10 add 500000000; parts of a nanosecond are cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return InvalidDuration(orig);
    }
    total += v;
    if (total > kMax) return InvalidDuration(orig);
  }
  // A total of 2^63 is allowed only here, where it becomes the lowest int64_t.
  if (neg) return Duration{static_cast<int64_t>(-total)};
  if (total > kMax - 1) return InvalidDuration(orig);
  return Duration{static_cast<int64_t>(total)};
}

}  // namespace core
