#include "src/metrics/reply_parser.h"

#include "src/logger/held_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/core/fd_io.h"
#include "platform/core/text.h"
#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace metrics {
namespace {

using logger::LogLevel;

struct Field {
  std::string_view key;
  double Metrics::*member;
  // A key that fills the field only when no key of its own does: ZooKeeper
  // 3.5 and later report a leader's followers as zk_learners.
  bool fallback = false;
};

constexpr Field kFields[] = {
    {"zk_avg_latency", &Metrics::avg_latency},
    {"zk_max_latency", &Metrics::max_latency},
    {"zk_min_latency", &Metrics::min_latency},
    {"zk_packets_received", &Metrics::packets_received},
    {"zk_packets_sent", &Metrics::packets_sent},
    {"zk_num_alive_connections", &Metrics::num_alive_connections},
    {"zk_outstanding_requests", &Metrics::outstanding_requests},
    {"zk_server_state", &Metrics::server_state},
    {"zk_znode_count", &Metrics::znode_count},
    {"zk_watch_count", &Metrics::watch_count},
    {"zk_ephemerals_count", &Metrics::ephemerals_count},
    {"zk_approximate_data_size", &Metrics::approximate_data_size},
    {"zk_open_file_descriptor_count", &Metrics::open_file_descriptor_count},
    {"zk_max_file_descriptor_count", &Metrics::max_file_descriptor_count},
    {"zk_followers", &Metrics::followers},
    {"zk_learners", &Metrics::followers, true},
    {"zk_synced_followers", &Metrics::synced_followers},
    {"zk_pending_syncs", &Metrics::pending_syncs},
};

}  // namespace

std::vector<std::string_view> FamilyKeys() {
  std::vector<std::string_view> keys;
  for (const auto& field : kFields) keys.push_back(field.key.substr(3));  // without "zk_"
  return keys;
}

namespace {

// The first three fields of a line, split at runs of Unicode white space,
// and how many there are in all.
struct LineFields {
  std::string_view first[3];
  size_t count = 0;
};

// Whether a white-space character starts at `at`; sets `size` to its length.
inline bool SpaceAt(std::string_view line, size_t at, size_t& size) {
  const auto byte = static_cast<unsigned char>(line[at]);
  if (byte < 0x80) {
    size = 1;
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
  }
  core::Rune r = core::DecodeRune(line.substr(at));
  size = r.size;
  return r.valid && core::IsUnicodeSpace(r.value);
}

// Splits at runs of Unicode white space, a character at a time.
LineFields UnicodeFields(std::string_view line) {
  LineFields out;
  const size_t n = line.size();
  size_t i = 0, size = 1;
  for (;;) {
    while (i < n && SpaceAt(line, i, size)) i += size;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && !SpaceAt(line, i, size)) i += size;
    if (out.count < 3) out.first[out.count] = line.substr(start, i - start);
    out.count++;
  }
  return out;
}

// What a byte is to the splitter: ASCII white space, another ASCII byte, or
// a byte of a longer UTF-8 sequence.
enum ByteKind : unsigned char { kWord, kSpace, kWide };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; b++) {
    kinds[b] = b >= 0x80 ? kWide : (b == ' ' || (b >= '\t' && b <= '\r')) ? kSpace : kWord;
  }
  return kinds;
}();

inline ByteKind KindOf(char c) { return kByteKinds[static_cast<unsigned char>(c)]; }

// The first byte from `p` on that is not kWord, or `end`. With SSE2 sixteen
// bytes at a time: a byte up to a blank or from 0x80 up is a candidate, and
// the lowest candidate is then looked at on its own, since a control
// character below the blank may still be part of the word.
const char* WordEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: only the bytes from 0x21 to 0x7f are greater than a blank.
    const int stops = ~_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blank)) & 0xffff;
    if (stops == 0) {
      p += 16;
      continue;
    }
    p += std::countr_zero(static_cast<unsigned>(stops));
    if (KindOf(*p) != kWord) return p;
    p++;
  }
#endif
  while (p < end && KindOf(*p) == kWord) p++;
  return p;
}

// Lines of ASCII only (all that ZooKeeper sends) are split by the kinds of
// their bytes as they are scanned for their end; a line with any other byte
// goes to the Unicode splitter. `ascii` tells which one split it; `line` is
// set to the line from `p`, without its line feed. The fields are filled in
// `out` (which must be empty), not returned: a returned record is copied
// through memory in pieces of other widths than it was written in, which
// stalls the processor at every line.
void FieldsOfLine(const char* p, const char* const end, std::string_view& line, bool& ascii, LineFields& out) {
  // The usual line first: a key, one tab, a value and the line feed (or the
  // end), with no other white space and no byte beyond ASCII.
  const char* const tab = WordEnd(p, end);
  if (tab > p && tab < end && *tab == '\t') {
    const char* const value_end = WordEnd(tab + 1, end);
    if (value_end > tab + 1 && (value_end == end || *value_end == '\n')) {
      out.first[0] = std::string_view(p, static_cast<size_t>(tab - p));
      out.first[1] = std::string_view(tab + 1, static_cast<size_t>(value_end - tab - 1));
      out.count = 2;
      line = std::string_view(p, static_cast<size_t>(value_end - p));
      ascii = true;
      return;
    }
  }
  const char* const begin = p;
  for (;;) {
    while (p < end && KindOf(*p) == kSpace && *p != '\n') p++;
    if (p == end || *p == '\n') break;
    const char* start = p;
    p = WordEnd(p, end);
    if (p < end && KindOf(*p) == kWide) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      line = std::string_view(begin, static_cast<size_t>((nl ? static_cast<const char*>(nl) : end) - begin));
      ascii = false;
      out = UnicodeFields(line);
      return;
    }
    if (out.count < 3) out.first[out.count] = std::string_view(start, static_cast<size_t>(p - start));
    out.count++;
  }
  line = std::string_view(begin, static_cast<size_t>(p - begin));
  ascii = true;
}

// `key` under simple case folding, as far as it can equal a field's key:
// ASCII letters in lower case, and the Kelvin sign and the long s, which fold
// to k and s. Empty when the key holds anything that folds to no ASCII
// character (it cannot fill a field).
std::string FoldToAscii(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  while (!key.empty()) {
    const auto byte = static_cast<unsigned char>(key[0]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      key.remove_prefix(1);
      continue;
    }
    core::Rune r = core::DecodeRune(key);
    if (!r.valid) return {};
    char32_t c = r.value;
    if (c == 0x212A) c = 'k';
    if (c == 0x17F) c = 's';
    if (c >= 0x80) return {};
    out.push_back(static_cast<char>(c));
    key.remove_prefix(r.size);
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The fields whose keys are n bytes long, for n below 64: at most a few of
// each length.
struct SameLength {
  uint8_t count = 0;
  uint8_t index[8] = {};
};
constexpr std::array<SameLength, 64> kByLength = [] {
  std::array<SameLength, 64> by{};
  for (size_t i = 0; i < std::size(kFields); i++) {
    SameLength& same = by[kFields[i].key.size()];
    same.index[same.count++] = static_cast<uint8_t>(i);
  }
  return by;
}();
static_assert([] {
  std::array<int, 64> counts{};
  for (const auto& field : kFields) {
    if (++counts[field.key.size()] > 8) return false;
  }
  return true;
}());

// The field a key of ASCII characters fills, or nullptr.
const Field* AsciiFieldOf(std::string_view key) {
  if (key.size() >= kByLength.size()) return nullptr;
  const SameLength& same = kByLength[key.size()];
  for (uint8_t i = 0; i < same.count; i++) {
    if (EqualsIgnoreAsciiCase(key, kFields[same.index[i]].key)) return &kFields[same.index[i]];
  }
  return nullptr;
}

// The field a key fills, or nullptr.
const Field* FieldOf(std::string_view key) {
  if (const Field* field = AsciiFieldOf(key)) return field;
  // Only a key with other than ASCII characters may still fold to a field's.
  if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return nullptr;
  const std::string folded = FoldToAscii(key);
  for (const auto& field : kFields) {
    if (folded == field.key) return &field;
  }
  return nullptr;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether `s` is a number in the accepted syntax (sign already removed):
// digits with an optional point and exponent, or 0x hex digits with an
// optional point and a required binary exponent.
bool IsNumberSyntax(std::string_view s) {
  bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  size_t i = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i], hex)) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && IsDigit(s[i], hex)) i++, digits++;
  }
  if (digits == 0) return false;
  const char exp_lower = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == exp_lower || s[i] == exp_lower - 32)) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, exp_digits++;
    if (exp_digits == 0) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  return i == s.size();
}

// Whether `s` is a short plain decimal ("-12", "0.5"): valid, finite and in
// range without a look at its value. One to fifteen digits, and as many
// after a point if there is one.
bool IsPlainDecimal(std::string_view s) {
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  size_t whole = 0, fraction = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      (point ? fraction : whole)++;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return whole >= 1 && whole <= 15 && (!point || (fraction >= 1 && fraction <= 15));
}

}  // namespace

double ServerStateNumber(std::string_view word) {
  if (word == "standalone") return 1;
  if (word == "leader") return 2;
  if (word == "follower") return 3;
  return 0;
}

core::Result<double> ParseFloat(std::string_view text) {
  auto fault = [&](std::string_view why) {
    return core::Error::New("parsing " + core::Quote(text) + ": " + std::string(why));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (EqualsIgnoreAsciiCase(s, "inf") || EqualsIgnoreAsciiCase(s, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (EqualsIgnoreAsciiCase(s, "nan") && s.size() == text.size()) return std::nan("");
  if (!IsNumberSyntax(s)) return fault("invalid syntax");
  bool out_of_range = false;
  const double v = core::StrtodOf(s, out_of_range);
  if (out_of_range && std::isinf(v)) return fault("value out of range");
  return negative ? -v : v;
}

double ParseFloatOrZero(std::string_view text) {
  auto v = ParseFloat(text);
  if (!v) {
    logger::Logf(LogLevel::Warn, texts::kFloatUnreadable, v.error().message());
    return 0;
  }
  return *v;
}

namespace {

// Whether `c` may begin a value that is not finite: i, n, or a sign.
inline bool MayBeginNotFinite(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower == 'i' || lower == 'n' || c == '+' || c == '-';
}

// The byte-wise look of CannotFailToParse at the bytes from `i` to `to`
// (the bytes after them are looked at as what follows).
bool CannotFailAt(std::string_view reply, size_t i, size_t to) {
  const auto byte = [&](size_t at) { return at < reply.size() ? static_cast<unsigned char>(reply[at]) : 0; };
  for (; i < to; i++) {
    const unsigned char c = byte(i);
    if (c >= 0x80) return false;
    if (c > ' ') continue;
    // White space, or a control character (a part of a word to the parser,
    // taken as white space here, which only errs towards "unsure").
    const unsigned char next = byte(i + 1);
    if (!MayBeginNotFinite(next)) continue;
    if (next != '+' && next != '-') return false;
    const unsigned char lower = byte(i + 2) | 0x20;
    if (lower == 'i' || lower == 'n') return false;
  }
  return true;
}

}  // namespace

bool CannotFailToParse(std::string_view reply) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a lane is suspect when it is white space (or
  // any byte up to a blank, or beyond ASCII) and the next byte may begin a
  // value that is not finite, or when it is beyond ASCII. Most replies have
  // no suspect lane at all; a chunk with one is looked at byte by byte.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i letter_i = _mm_set1_epi8('i'), letter_n = _mm_set1_epi8('n');
  const __m128i plus = _mm_set1_epi8('+'), minus = _mm_set1_epi8('-');
  for (; i + 17 <= reply.size(); i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reply.data() + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reply.data() + i + 1));
    // Signed: bytes from 0x21 to 0x7f are greater than a blank, the rest not.
    const int space_or_wide = ~_mm_movemask_epi8(_mm_cmpgt_epi8(here, blank)) & 0xffff;
    const __m128i lower = _mm_or_si128(next, case_bit);
    const __m128i may_begin =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, letter_i), _mm_cmpeq_epi8(lower, letter_n)),
                     _mm_or_si128(_mm_cmpeq_epi8(next, plus), _mm_cmpeq_epi8(next, minus)));
    const int wide = _mm_movemask_epi8(here);
    if (wide != 0) return false;
    // A blank before a sign (as in "leading - broadcast") needs a closer look.
    if ((space_or_wide & _mm_movemask_epi8(may_begin)) != 0 && !CannotFailAt(reply, i, i + 16)) return false;
  }
#endif
  return CannotFailAt(reply, i, reply.size());
}

core::Result<Metrics> ParseMetrics(std::string_view reply, logger::HeldLines* held) {
  // Each field's value: of several keys that fill it, the one last in byte
  // order wins, and of one key its last value. The keys point into `reply`.
  struct Slot {
    std::string_view key;
    double value = 0;
    bool set = false;
  };
  std::array<Slot, std::size(kFields)> slots{};
  // Every key whose last value is not finite, in byte order: the first of
  // them fails the parse.
  std::map<std::string_view, double, std::less<>> not_finite;
  auto set = [&](std::string_view key, const Field* field, double value) {
    if (std::isfinite(value)) {
      if (!not_finite.empty()) not_finite.erase(key);  // an earlier value of the key no longer counts
    } else {
      not_finite[key] = value;
    }
    if (!field) return;
    Slot& slot = slots[static_cast<size_t>(field - kFields)];
    if (!slot.set || key >= slot.key) slot = {key, value, true};
  };
  static const Field* const kServerState = AsciiFieldOf("zk_server_state");
  const char* p = reply.data();
  const char* const end = p + reply.size();
  for (;;) {
    std::string_view line;
    bool ascii = true;
    LineFields fields;
    FieldsOfLine(p, end, line, ascii, fields);
    if (fields.count > 0) {
      if (fields.first[0] == "zk_server_state" && fields.count >= 2) {
        set(fields.first[0], kServerState, ServerStateNumber(fields.first[1]));
      } else if (fields.count == 2) {
        // Most keys fill no field and have plain values: with no key held
        // that a later value could undo, there is nothing to do for them.
        const Field* field = ascii ? AsciiFieldOf(fields.first[0]) : FieldOf(fields.first[0]);
        if (field || !not_finite.empty() || !IsPlainDecimal(fields.first[1])) {
          set(fields.first[0], field, ParseFloatOrZero(fields.first[1]));
        }
      } else {
        logger::LogWithFieldsOrHold(held, LogLevel::Warn, {{"data", std::string(line)}}, texts::kUnexpectedLine);
      }
    }
    p = line.data() + line.size();
    if (p == end) break;
    p++;  // the line feed
  }

  if (!not_finite.empty()) {
    const double value = not_finite.begin()->second;
    const char* word = std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf";
    std::string reason = std::string("json: unsupported value: ") + word;
    if (held) held->Release();
    (void)core::WriteAll(1, texts::kNotFinite + reason + "\n");  // the failure is returned whatever happens here
    return core::Error::New(reason);
  }

  Metrics m;
  // Fallback keys go first, so that a field's own key overrides them.
  for (const bool fallbacks : {true, false}) {
    for (size_t i = 0; i < slots.size(); i++) {
      if (slots[i].set && kFields[i].fallback == fallbacks) m.*kFields[i].member = slots[i].value;
    }
  }
  return m;
}

}  // namespace metrics
