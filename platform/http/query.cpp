/*
 * Decodes query parameters. QueryValues cuts the raw text into pairs first and decodes key and
 * value afterwards, so an encoded "%26" or "%3D" stays part of its key or value instead of
 * splitting it.
 */
#include "platform/http/query.h"

#include "platform/core/text.h"

namespace http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // A missing digit counts as a bad one, so "%4" at the end of the text fails without reading
      // past it.
      const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return core::Error::New("invalid escape " + core::Quote(text.substr(i, 3)) + " in the query");
      }
      // "%40" gives 4 * 16 + 0 = 64, "@". Decoded bytes are not scanned again: "%2541" yields
      // "%41".
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

core::Result<std::vector<std::string>> QueryValues(std::string_view raw_query, std::string_view name) {
  std::vector<std::string> values;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) return key.error();
    // The value is decoded before the key is compared, so a bad escape fails the call even under
    // another name.
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return value.error();
    if (*key == name) values.push_back(std::move(value).value());
  }
  return values;
}

}  // namespace http
