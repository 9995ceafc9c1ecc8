/*
 * Turns a Response into the header text sent on the wire and maps read errors to refusals.
 * WireHeader does the formatting and tells the caller through send_body whether the body follows;
 * ErrorAnswer uses it to build a complete refusal. The framing headers are decided here, not by
 * the handler.
 */
#include "platform/http/wire_format.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <cstdint>
#include <ctime>

namespace http {
namespace bhttp = boost::beast::http;

namespace {

// The Date header's text, made once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t made_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  // Compares for inequality, so a clock that is set back also renews the text.
  if (now != made_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    made_at = now;
  }
  return text;
}

void AppendNumber(std::string& out, uint64_t n) {
  // The largest 64-bit number has 20 digits, so the conversion always fits.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// WireHeader skips these when the handler sets them, as it writes its own; otherwise an answer
// could carry two conflicting lengths.
bool IsFramingHeader(std::string_view name) {
  return http::EqualsIgnoreCase(name, "Connection") || http::EqualsIgnoreCase(name, "Content-Length") ||
         http::EqualsIgnoreCase(name, "Transfer-Encoding");
}

std::string_view StatusText(int status) {
  switch (status) {
    case 400: return "400 Bad Request";
    case 431: return "431 Request Header Fields Too Large";
    case 505: return "505 HTTP Version Not Supported";
    default: return "500 Internal Server Error";
  }
}

}  // namespace

std::string WireHeader(const Response& res, unsigned version, bool keep_alive, bool head, bool& send_body,
                       bool dated) {
  std::string out;
  out.reserve(160 + res.headers.size() * 48);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(out, static_cast<uint64_t>(res.status));
  out += ' ';
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  bool has_date = false;
  for (const auto& h : res.headers) {
    if (IsFramingHeader(h.name)) continue;
    if (http::EqualsIgnoreCase(h.name, "Date")) has_date = true;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (dated && !has_date) {
    out += "Date: ";
    out += HttpDate();
    out += "\r\n";
  }
  // HTTP/1.0 closes by default and later versions stay open, so only the departure from the
  // default is written.
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  const bool bodiless = res.status < 200 || res.status == 204 || res.status == 304;
  if (!bodiless) {
    out += "Content-Length: ";
    AppendNumber(out, res.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  // An empty body still gets "Content-Length: 0", but there is nothing more to send.
  send_body = !bodiless && !head && !res.body.empty();
  return out;
}

int StatusForReadError(const boost::system::error_code& ec) {
  // Tested first because it belongs to the same category as the parser errors below, which give
  // 400.
  if (ec == bhttp::error::header_limit) return 431;
  // A peer that closed, between requests or in the middle of one, gets no answer, nor do errors of
  // other categories such as socket failures.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return 400;
  }
  return 0;
}

std::string ErrorAnswer(int status) {
  Response res;
  res.status = status;
  res.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  res.body = std::string(StatusText(status));
  bool send_body = false;
  // The body is appended whatever send_body says, which holds because 400, 431 and 505 all carry
  // one. For 400 it is "400 Bad Request", 15 bytes.
  return WireHeader(res, 11, false, false, send_body, /*dated=*/false) + res.body;
}

}  // namespace http
