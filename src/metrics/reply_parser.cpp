#include "src/metrics/reply_parser.h"
#include "src/metrics/reply_parser_reference.h"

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

// The lengths of the fields' keys, one bit each.
constexpr uint64_t kKeyLengths = [] {
  uint64_t lengths = 0;
  for (const auto& field : kFields) lengths |= uint64_t{1} << field.key.size();
  return lengths;
}();

// Where a key of one of those lengths may be found in kKeyByHash: a hash of
// its length and two bytes with ASCII case ignored, different for every
// field. KeyHashesDiffer checks that, and that every field's key has from
// eight to 32 bytes, as AsciiFieldOf reads them.
constexpr size_t kKeyHashSize = 64;
constexpr size_t KeyHash(const char* key, size_t size) {
  return (size + (static_cast<unsigned char>(key[4]) | 0x20u) + (static_cast<unsigned char>(key[6]) | 0x20u)) %
         kKeyHashSize;
}

// A field's key padded for eight-byte reads, and the bits in which a key
// may differ from it: the case bit of each letter.
struct HashedKey {
  char text[32] = {};
  char case_bits[32] = {};
  uint8_t size = 0;
  uint8_t field = 0;
};

constexpr std::array<HashedKey, kKeyHashSize> kKeyByHash = [] {
  std::array<HashedKey, kKeyHashSize> by{};
  for (size_t i = 0; i < std::size(kFields); i++) {
    const std::string_view key = kFields[i].key;
    HashedKey& slot = by[KeyHash(key.data(), key.size())];
    for (size_t j = 0; j < key.size(); j++) {
      slot.text[j] = key[j];
      slot.case_bits[j] = key[j] >= 'a' && key[j] <= 'z' ? 0x20 : 0;
    }
    slot.size = static_cast<uint8_t>(key.size());
    slot.field = static_cast<uint8_t>(i);
  }
  return by;
}();

constexpr bool KeyHashesDiffer() {
  std::array<bool, kKeyHashSize> taken{};
  for (const auto& field : kFields) {
    if (field.key.size() < 8 || field.key.size() > 32) return false;
    const size_t hash = KeyHash(field.key.data(), field.key.size());
    if (taken[hash]) return false;
    taken[hash] = true;
  }
  return true;
}
static_assert(KeyHashesDiffer());

inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The field a key of ASCII characters fills, or nullptr: found by a hash
// and compared eight bytes at a time, ASCII case ignored. (A byte beyond
// ASCII never matches, so any key may be asked.)
[[gnu::always_inline]] inline const Field* AsciiFieldOf(std::string_view key) {
  const size_t size = key.size();
  if (size >= 64 || ((kKeyLengths >> size) & 1) == 0) return nullptr;
  const HashedKey& candidate = kKeyByHash[KeyHash(key.data(), size)];
  if (candidate.size != size) return nullptr;
  // Eight bytes at a time, the last eight overlapping the ones before.
  uint64_t differ = 0;
  for (size_t at = 0;; at += 8) {
    if (at + 8 > size) at = size - 8;
    differ |= (Load8(key.data() + at) ^ Load8(candidate.text + at)) & ~Load8(candidate.case_bits + at);
    if (at + 8 == size) break;
  }
  return differ == 0 ? &kFields[candidate.field] : nullptr;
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
// after a point if there is one. IsPlainDecimal is the same, with a quick
// answer for the usual single digit.
bool IsLongerPlainDecimal(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const auto digits = [&] {
    const char* const start = p;
    while (p != end && static_cast<unsigned char>(*p - '0') <= 9) p++;
    return static_cast<size_t>(p - start);
  };
  if (p != end && *p == '-') p++;
  if (digits() - 1 >= 15) return false;  // not one to fifteen
  if (p == end) return true;
  if (*p++ != '.') return false;
  return digits() - 1 < 15 && p == end;
}
inline bool IsPlainDecimal(std::string_view s) {
  if (s.size() == 1) return s[0] >= '0' && s[0] <= '9';  // the most usual value
  return IsLongerPlainDecimal(s);
}

// The value of `s` when it is digits with an optional point and at most
// fifteen digits in all (the usual value): they make an integer that a
// double holds exactly, and so does the power of ten it is divided by, so
// the one rounding of the division gives what strtod gives.
bool ShortDecimalValue(std::string_view s, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (s.size() > 16) return false;
  uint64_t digits = 0;
  size_t count = 0, after_point = 0;
  bool point = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      count++;
      after_point += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0 || count > 15) return false;
  value = static_cast<double>(digits) / kPowersOfTen[after_point];
  return true;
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
  double v = 0;
  if (!ShortDecimalValue(s, v)) {
    bool out_of_range = false;
    v = core::StrtodOf(s, out_of_range);
    if (out_of_range && std::isinf(v)) return fault("value out of range");
  }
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
constexpr bool MayBeginNotFinite(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower == 'i' || lower == 'n' || c == '+' || c == '-';
}

constexpr std::array<bool, 256> kMayBeginNotFinite = [] {
  std::array<bool, 256> may{};
  for (int b = 0; b < 256; b++) may[b] = MayBeginNotFinite(static_cast<unsigned char>(b));
  return may;
}();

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

// The bytes that both quick paths stop at: those up to a blank (white space
// and the other control characters) and those from 0x80 on. The usual line
// has two of them, its tab and its line feed; CannotFailToParse needs to
// look only at them. The reply is looked at in windows of kWindow bytes.
constexpr size_t kWindow = 64;

// One bit for each of the kWindow bytes from `window`, lowest first, set for
// a stop byte; `wide` tells whether any of them is beyond ASCII.
inline uint64_t StopsOf(const char* window, bool& wide) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 48));
  wide = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
  // Signed: only the bytes from 0x21 to 0x7f are greater than a blank.
  const auto plain = [&](__m128i bytes) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blank))));
  };
  return ~(plain(a) | plain(b) << 16 | plain(c) << 32 | plain(d) << 48);
#else
  uint64_t stops = 0;
  unsigned high = 0;
  for (size_t i = 0; i < kWindow; i++) {
    const auto byte = static_cast<unsigned char>(window[i]);
    stops |= static_cast<uint64_t>(byte <= ' ' || byte >= 0x80) << i;
    high |= byte;
  }
  wide = high >= 0x80;
  return stops;
#endif
}

// Calls take(window, base, stops, wide) for each window of `text` in order,
// as long as it returns true; returns whether it always did. A window is
// followed by at least one readable byte: the last one, cut short by the
// end, is copied with zeros after it (and its stops past the end cleared).
template <class Take>
[[gnu::always_inline]] inline bool ForEachWindow(std::string_view text, Take&& take) {
  bool wide = false;
  size_t base = 0;
  for (; text.size() - base > kWindow; base += kWindow) {
    const uint64_t stops = StopsOf(text.data() + base, wide);
    if (!take(text.data() + base, base, stops, wide)) return false;
  }
  if (base == text.size()) return true;
  char tail[kWindow + 1] = {};
  const size_t inside = text.size() - base;
  std::memcpy(tail, text.data() + base, inside);
  const uint64_t stops = StopsOf(tail, wide) & (~uint64_t{0} >> (kWindow - inside));
  return take(static_cast<const char*>(tail), base, stops, wide);
}

inline size_t LowestBit(uint64_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)); }

constexpr const Field* kServerState = &kFields[7];
static_assert(kFields[7].key == "zk_server_state");

// The figures of a reply as its lines are taken, in order.
class MetricsBuilder {
 public:
  explicit MetricsBuilder(logger::HeldLines* held) : held_(held) {}

  // A line as FieldsOfLine split it.
  void TakeLine(std::string_view line, bool ascii, const LineFields& fields) {
    if (fields.count == 0) return;
    const std::string_view key = fields.first[0];
    if (fields.count == 2) {
      TakePair(key, fields.first[1], ascii ? AsciiFieldOf(key) : FieldOf(key));
    } else if (fields.count > 2 && key == "zk_server_state") {
      Set(key, kServerState, ServerStateNumber(fields.first[1]));
    } else {
      logger::LogWithFieldsOrHold(held_, LogLevel::Warn, {{"data", std::string(line)}}, texts::kUnexpectedLine);
    }
  }

  // A key and its value, the only two fields of their line; `field` is the
  // one the key fills, or nullptr.
  void TakePair(std::string_view key, std::string_view value, const Field* field) {
    if (Matters(field, value)) TakeValue(key, value, field);
  }

  // Most keys fill no field and have plain values: with no key held that a
  // later value could undo, there is nothing to do for them. (The quick
  // path asks this itself, so that the usual line makes no call.)
  bool Matters(const Field* field, std::string_view value) const {
    return field != nullptr || !not_finite_.empty() || !IsPlainDecimal(value);
  }

  // TakePair once Matters.
  void TakeValue(std::string_view key, std::string_view value, const Field* field) {
    if (field == kServerState && key == "zk_server_state") {
      Set(key, field, ServerStateNumber(value));
    } else {
      Set(key, field, ParseFloatOrZero(value));
    }
  }

  core::Result<Metrics> Finish() {
    if (!not_finite_.empty()) {
      const double value = not_finite_.begin()->second;
      const char* word = std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf";
      std::string reason = std::string("json: unsupported value: ") + word;
      if (held_) held_->Release();
      (void)core::WriteAll(1, texts::kNotFinite + reason + "\n");  // the failure is returned whatever happens here
      return core::Error::New(reason);
    }
    Metrics m;
    // Fallback keys go first, so that a field's own key overrides them.
    for (const bool fallbacks : {true, false}) {
      for (size_t i = 0; i < slots_.size(); i++) {
        if (slots_[i].set && kFields[i].fallback == fallbacks) m.*kFields[i].member = slots_[i].value;
      }
    }
    return m;
  }

 private:
  void Set(std::string_view key, const Field* field, double value) {
    if (std::isfinite(value)) {
      if (!not_finite_.empty()) not_finite_.erase(key);  // an earlier value of the key no longer counts
    } else {
      not_finite_[key] = value;
    }
    if (!field) return;
    Slot& slot = slots_[static_cast<size_t>(field - kFields)];
    if (!slot.set || key >= slot.key) slot = {key, value, true};
  }

  // Each field's value: of several keys that fill it, the one last in byte
  // order wins, and of one key its last value. The keys point into the reply.
  struct Slot {
    std::string_view key;
    double value = 0;
    bool set = false;
  };
  std::array<Slot, std::size(kFields)> slots_{};
  // Every key whose last value is not finite, in byte order: the first of
  // them fails the parse.
  std::map<std::string_view, double, std::less<>> not_finite_;
  logger::HeldLines* held_;
};

// Takes the line from `at` as FieldsOfLine splits it; returns where it ends
// (its line feed, or the end of the reply).
size_t TakeLineAt(MetricsBuilder& metrics, std::string_view reply, size_t at) {
  std::string_view line;
  bool ascii = true;
  LineFields fields;
  FieldsOfLine(reply.data() + at, reply.data() + reply.size(), line, ascii, fields);
  metrics.TakeLine(line, ascii, fields);
  return static_cast<size_t>(line.data() + line.size() - reply.data());
}

}  // namespace

bool CannotFailToParse(std::string_view reply) {
  // Only a stop byte can make the byte-wise look unsure: one beyond ASCII
  // always, a blank or control character only when the next byte may begin
  // a value that is not finite (then the byte-wise look decides).
  return ForEachWindow(reply, [&](const char* window, size_t base, uint64_t stops, bool wide) {
    if (wide) return false;
    for (; stops != 0; stops &= stops - 1) {
      const size_t at = LowestBit(stops);
      if (kMayBeginNotFinite[static_cast<unsigned char>(window[at + 1])] && !CannotFailAt(reply, base + at, base + at + 1)) {
        return false;
      }
    }
    return true;
  });
}

bool CannotFailToParseByteByByte(std::string_view reply) { return CannotFailAt(reply, 0, reply.size()); }

core::Result<Metrics> ParseMetrics(std::string_view reply, logger::HeldLines* held) {
  // The usual line is a key, its tab, a value and the line feed (or the
  // end), none of them holding another stop byte: its two stops are taken
  // as they come. At any other stop the line goes as in the line-by-line
  // parse. (The walk is inlined, which keeps `line` and `tab` in registers.)
  constexpr size_t kNoTab = SIZE_MAX;
  MetricsBuilder metrics(held);
  size_t line = 0;      // where the line being read starts
  size_t tab = kNoTab;  // its tab, once found
  ForEachWindow(reply, [&](const char*, size_t base, uint64_t stops, bool) __attribute__((always_inline)) {
    if (line >= base + kWindow) return true;  // within a line that the general code took
    if (line > base) stops &= ~uint64_t{0} << (line - base);
    while (stops != 0) {
      const size_t at = base + LowestBit(stops);
      stops &= stops - 1;
      if (tab == kNoTab) {
        if (reply[at] == '\t' && at != line) {
          tab = at;
          continue;
        }
      } else if (reply[at] == '\n' && at != tab + 1) {
        const std::string_view key(reply.data() + line, tab - line);
        const std::string_view value(reply.data() + tab + 1, at - tab - 1);
        const Field* const field = AsciiFieldOf(key);
        if (metrics.Matters(field, value)) metrics.TakeValue(key, value, field);
        line = at + 1;
        tab = kNoTab;
        continue;
      }
      line = TakeLineAt(metrics, reply, line) + 1;  // past its line feed
      tab = kNoTab;
      if (line >= base + kWindow) break;
      stops &= ~uint64_t{0} << (line - base);
    }
    return true;
  });
  // The last line, ended by the end of the reply rather than a line feed.
  if (line < reply.size()) {
    if (tab != kNoTab && tab + 1 != reply.size()) {
      const std::string_view key = reply.substr(line, tab - line);
      metrics.TakePair(key, reply.substr(tab + 1), AsciiFieldOf(key));
    } else {
      TakeLineAt(metrics, reply, line);
    }
  }
  return metrics.Finish();
}

core::Result<Metrics> ParseMetricsLineByLine(std::string_view reply, logger::HeldLines* held) {
  MetricsBuilder metrics(held);
  for (size_t at = 0;; at++) {  // past the line feed
    at = TakeLineAt(metrics, reply, at);
    if (at == reply.size()) break;
  }
  return metrics.Finish();
}

}  // namespace metrics
