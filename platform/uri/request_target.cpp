/*
 * Splits a request target into its parts by position, cutting the text up before it decodes any
 * escape. Parse checks the text as a whole, then takes off the scheme, the query and, after a
 * scheme, the authority; what is left is the path. It fills its target as it goes and stops at the
 * first fault, so the record may be half filled by then; ParseRequestTarget owns that record and
 * returns it only when Parse succeeded.
 */
#include "platform/uri/request_target.h"

#include "platform/core/text.h"

namespace uri {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Holds only for a character that IsHex accepts; Unescape tests both digits before it calls this.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters a host may hold as they are, besides letters and digits: the
// sub-delimiters, ":" before a port, brackets around an IPv6 address, the
// unreserved marks, and a few more that cannot be escaped in a host.
bool IsHostChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']': case '<': case '>': case '"': case '-': case '_': case '.':
    case '~':
      return true;
    default:
      return false;
  }
}

// A "%" passes here because Parse has the escapes checked by Unescape afterwards, and an "@"
// because the host begins after the last one, which leaves earlier ones in the user information.
bool IsUserinfoChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
    default:
      return false;
  }
}

enum class Part { kPath, kHost };

// `s` with its %XX escapes decoded. In a host only bytes from 0x80 up may be
// escaped (and "%25", the percent sign of an IPv6 zone), and every other
// byte below 0x80 must be a host character.
core::Result<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be present: in "/a%4" the percent sign is at 2 and the size is 4, so 2 +
      // 2 >= 4 refuses it before s[i + 2] is read.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return core::Error::New("invalid URL escape " + core::Quote(s.substr(i, 3)));
      }
      // A first digit below 8 means a byte below 0x80: "%41" is refused in a host, "%C3" is
      // decoded.
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return core::Error::New("invalid URL escape " + core::Quote(s.substr(i, 3)));
      }
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 3;
      continue;
    }
    if (part == Part::kHost && static_cast<unsigned char>(c) < 0x80 && !IsHostChar(c)) {
      return core::Error::New("invalid character " + core::Quote(s.substr(i, 1)) + " in host name");
    }
    out += c;
    i++;
  }
  return out;
}

// ":digits", or nothing.
bool IsOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" leaves no digits to check and passes, so "host:" is a valid host.
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

core::Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with("[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return core::Error::New("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!IsOptionalPort(port)) return core::Error::New("invalid port " + core::Quote(port) + " after host");
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!IsOptionalPort(port)) return core::Error::New("invalid port " + core::Quote(port) + " after host");
  }
  return Unescape(host, Part::kHost);
}

core::Error Parse(std::string_view text, RequestTarget& target) {
  // The cast keeps bytes from 0x80 up from comparing as negative, and so below 0x20, where char is
  // signed.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return core::Error::New("invalid control character in URL");
  }
  if (text.empty()) return core::Error::New("empty url");
  if (text == "*") {
    target.path = "*";
    return core::Error();
  }

  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::string_view rest = text;
  // Leaving the loop without a ":" keeps the scheme empty and rest as the full text, so
  // "2181:localhost" and "a b:c" fail below for not starting with "/".
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return core::Error::New("missing protocol scheme");
      target.scheme = core::ToLowerAscii(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    target.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (target.scheme.empty()) return core::Error::New("invalid URI for request");
    target.opaque = std::string(rest);
    return core::Error();
  }
  // Without a scheme a leading "//" is plain path, not an authority.
  if (!target.scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    size_t at = authority.rfind('@');
    auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return host.error();
    target.host = std::move(host).value();
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      for (char c : userinfo) {
        if (!IsUserinfoChar(c)) return core::Error::New("invalid userinfo");
      }
      // Escapes in the user name and password must be well formed.
      auto decoded = Unescape(userinfo, Part::kPath);
      if (!decoded) return decoded.error();
      target.userinfo = std::string(userinfo);
    }
  }
  // Decoded last, so an escaped "?" or "/" becomes part of the path and does not split the text.
  auto path = Unescape(rest, Part::kPath);
  if (!path) return path.error();
  target.path = std::move(path).value();
  return core::Error();
}

}  // namespace

core::Result<RequestTarget> ParseRequestTarget(std::string_view text) {
  RequestTarget target;
  if (core::Error err = Parse(text, target)) {
    return core::Error::Wrap("parse " + core::Quote(text) + ": " + err.message(), err);
  }
  return target;
}

}  // namespace uri
