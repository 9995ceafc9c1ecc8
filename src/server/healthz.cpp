/*
 * Builds the JSON answer once, when HealthCheck is constructed, and copies it into each response.
 * JsonString escapes the values and HealthzBody puts them in a fixed frame. Serve answers without
 * looking at the method or path, which it keeps only to log a failed write.
 */
#include "src/server/healthz.h"

#include <fmt/format.h>

#include "platform/core/text.h"
#include "platform/http/router.h"
#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace server {
namespace {

// A JSON string with <, > and & written as \u003c, \u003e and \u0026, so
// that the text is safe inside HTML too; invalid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    if (!r.valid) {
      // Writes the six-character escape, not the character's own UTF-8 bytes.
      out += "\\ufffd";
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (r.value == '\n') {
      out += "\\n";
    } else if (r.value == '\r') {
      out += "\\r";
    } else if (r.value == '\t') {
      out += "\\t";
    } else if (r.value < 0x20 || r.value == '<' || r.value == '>' || r.value == '&' || r.value == 0x2028 ||
               r.value == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.value));
    } else {
      out.append(s.substr(0, r.size));
    }
    // The loop relies on `size` being at least 1, for invalid input too.
    s.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

}  // namespace

std::string HealthzBody(std::string_view name) {
  const std::string message = fmt::format(texts::kHealthzMessage, name);
  return "{\"status\":" + JsonString("ok") + ",\"message\":" + JsonString(message) + "}\n";
}

HealthCheck::HealthCheck(std::string_view name) : body_(HealthzBody(name)) {}

boost::asio::awaitable<http::Response> HealthCheck::Serve(http::Request request) const {
  http::Response response;
  response.headers.push_back({"Content-Type", "application/json"});
  response.body = body_;
  // The callback may run after this coroutine has ended, so it owns the method and target.
  response.on_write_error = [method = std::move(request.method), target = std::move(request.target)](
                                const core::Error& err) {
    auto parsed = http::ParseTarget(target);
    // A target that does not parse is logged whole in place of its path.
    logger::LogWithFields(logger::LogLevel::Error,
                          {{"method", method}, {"path", parsed ? parsed->path : target}, {"error", err}},
                          texts::kHealthzWriteFailed);
  };
  co_return response;
}

}  // namespace server
