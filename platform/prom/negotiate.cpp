/*
 * Picks the answer's format from an Accept value and its compression from an Accept-Encoding
 * value. Both are cut at commas by Split and read by ParseElement, which gives a value, its q and
 * its parameters; elements that do not parse are dropped one by one, and the rest still count.
 * NegotiateFormat takes the first range in order of preference that Match knows, NegotiateEncoding
 * the offer with the highest q. With nothing usable, the defaults of ContentFormat and identity
 * remain.
 */
#include "platform/prom/negotiate.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace prom {
namespace {

// Match compares this with a lower-cased range, so it must stay in lower case; the proto parameter
// is compared exactly.
constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "*" counts as a token character, which lets wildcards through; "/" does not, so the media type
// "a/b/c" is refused.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Splits at `sep` outside double-quoted strings.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  // The pieces are views into `s`. There is at least one even for an empty `s`, which is why
  // ParseElement may take front(). The text a;p="x;y" gives two pieces.
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++) {
    // Skips the escaped character, so that \" does not end the string.
    if (quoted && s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// A parameter value: a token, or a quoted string with its escapes undone.
std::optional<std::string> ParamValue(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); i++) {
      // A backslash right before the closing quote has nothing to escape and is kept as it is.
      if (v[i] == '\\' && i + 2 < v.size()) i++;
      out += v[i];
    }
    return out;
  }
  if (!IsToken(v)) return std::nullopt;
  return std::string(v);
}

// A quality value in [0, 1], or nothing.
std::optional<double> ParseQuality(std::string_view v) {
  // Keeps signs, "nan" and "inf" from reaching the number parser.
  if (v.empty() || !((v.front() >= '0' && v.front() <= '9') || v.front() == '.')) return std::nullopt;
  const std::optional<double> q = core::ParseDecimalDouble(v);
  if (!q || !(*q >= 0 && *q <= 1)) return std::nullopt;
  return q;
}

// One element of an Accept or Accept-Encoding list: the value before the
// first ";" and the parameters (names in lower case, "q" taken out).
struct Element {
  std::string value;
  double q = 1;
  std::map<std::string, std::string> params;
};

std::optional<Element> ParseElement(std::string_view part) {
  const auto pieces = Split(part, ';');
  Element e;
  e.value = TrimSpace(pieces.front());
  for (size_t i = 1; i < pieces.size(); i++) {
    const std::string_view param = TrimSpace(pieces[i]);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = core::ToLowerAscii(TrimSpace(param.substr(0, eq)));
    const std::string_view raw = TrimSpace(param.substr(eq + 1));
    if (!IsToken(name)) continue;
    if (name == "q") {
      auto q = ParseQuality(raw);
      // A bad q drops the whole element, while other malformed parameters are merely skipped.
      if (!q) return std::nullopt;
      e.q = *q;
      continue;
    }
    // emplace keeps the first value of a repeated parameter.
    if (auto value = ParamValue(raw)) e.params.emplace(name, std::move(*value));
  }
  return e;
}

struct MediaRange {
  std::string type;     // lower case
  std::string subtype;  // lower case
  double q = 1;
  std::map<std::string, std::string> params;

  int Specificity() const { return type == "*" ? 0 : subtype == "*" ? 1 : 2; }
  std::string_view Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string_view() : std::string_view(it->second);
  }
};

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> out;
  for (std::string_view part : Split(header, ',')) {
    if (TrimSpace(part).empty()) continue;
    auto e = ParseElement(part);
    if (!e) continue;
    MediaRange r;
    const size_t slash = e->value.find('/');
    if (e->value == "*") {
      r.type = r.subtype = "*";
    } else if (slash != std::string::npos) {
      r.type = core::ToLowerAscii(std::string_view(e->value).substr(0, slash));
      r.subtype = core::ToLowerAscii(std::string_view(e->value).substr(slash + 1));
    }
    if (!IsToken(r.type) || !IsToken(r.subtype) || (r.type == "*" && r.subtype != "*")) continue;
    r.q = e->q;
    r.params = std::move(e->params);
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    return a.Specificity() > b.Specificity();
  });
  return out;
}

std::optional<Format> Match(const MediaRange& r) {
  if (r.type == "text" && r.subtype == "plain") {
    const std::string_view version = r.Param("version");
    if (version.empty() || version == "0.0.4") return Format::kText;
    return std::nullopt;
  }
  if (r.type + "/" + r.subtype == kProtoType && r.Param("proto") == kProtoMessage) {
    const std::string_view encoding = r.Param("encoding");
    if (encoding == "delimited") return Format::kProtoDelimited;
    if (encoding == "text") return Format::kProtoText;
    if (encoding == "compact-text") return Format::kProtoCompactText;
  }
  return std::nullopt;
}

}  // namespace

std::string ContentFormat::ContentType() const {
  std::string type;
  switch (format) {
    case Format::kText: type = "text/plain; version=0.0.4; charset=utf-8"; break;
    case Format::kProtoDelimited: type = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) + "; encoding=delimited"; break;
    case Format::kProtoText: type = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) + "; encoding=text"; break;
    case Format::kProtoCompactText: type = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) + "; encoding=compact-text"; break;
  }
  return type + "; escaping=" + std::string(EscapingSchemeName(escaping));
}

ContentFormat NegotiateFormat(std::string_view accept) {
  ContentFormat out;
  for (const MediaRange& r : ParseAccept(accept)) {
    // Read before the match, so a range with no usable format can still set the escaping; a later
    // one that names a known scheme replaces it.
    if (auto scheme = ParseEscapingScheme(r.Param("escaping"))) out.escaping = *scheme;
    if (auto format = Match(r)) {
      out.format = *format;
      return out;
    }
  }
  return out;
}

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip: return "gzip";
    case Encoding::kZstd: return "zstd";
    case Encoding::kIdentity: break;
  }
  return "identity";
}

Encoding NegotiateEncoding(std::string_view accept_encoding) {
  std::vector<Element> entries;
  for (std::string_view part : Split(accept_encoding, ',')) {
    if (TrimSpace(part).empty()) continue;
    auto e = ParseElement(part);
    if (e && IsToken(e->value)) entries.push_back(std::move(*e));
  }
  Encoding best = Encoding::kIdentity;
  double best_q = -1;
  for (Encoding offer : {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd}) {
    for (const Element& e : entries) {
      // Strictly greater, so a tie goes to the earlier offer: "gzip, zstd" gives gzip, "*" gives
      // identity, and "gzip;q=0.5, zstd" gives zstd.
      if (e.q > best_q && (e.value == "*" || e.value == EncodingName(offer))) {
        best_q = e.q;
        best = offer;
      }
    }
  }
  // q=0 means refused: "gzip;q=0" makes gzip the best with 0, and this turns it back into
  // identity.
  return best_q == 0 ? Encoding::kIdentity : best;
}

}  // namespace prom
