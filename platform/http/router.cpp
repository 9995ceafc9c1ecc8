/*
 * Turns a request target into a handler or an immediate answer. ParseTarget splits off the query
 * and decodes the path, CleanPath removes doubled slashes and dot segments, and Route compares the
 * result with the registered patterns. Cleaning works on the decoded path, so an encoded "%2F" or
 * "%2E" counts like the plain character. A path that cleaning changes is redirected, written back
 * through EscapePath, and only one already in clean form reaches a handler.
 */
#include "platform/http/router.h"

#include <fmt/format.h>

#include "platform/core/text.h"
#include "platform/uri/request_target.h"

namespace http {
namespace {

// What EscapePath leaves as it is. "%", "?" and "#" must stay out: in a decoded path they are
// plain characters, and unencoded they would start an escape, the query or the fragment. The set
// is narrower than that of IsPlainPath, so "/a!//b" is redirected to "/a%21/b".
bool IsUnreservedOrPathChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Needed even after EscapePath, which keeps "&", and because the query is appended to the location
// as it was written. One pass, so the "&" of an entity is not escaped again.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

namespace {

// A path of only unreserved and sub-delimiter characters, ":", "@" and "/",
// not starting with "//": nothing to decode, no query (the common request).
bool IsPlainPath(std::string_view target) {
  if (target.empty() || target[0] != '/' || target.starts_with("//")) return false;
  for (char ch : target) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
      case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
        continue;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

core::Result<Target> ParseTarget(std::string_view target) {
  if (IsPlainPath(target)) return Target{std::string(target), {}};
  // Refuses "*" and "example.com:443", which have neither a leading "/" nor a scheme with "://".
  if (target.empty() || (target[0] != '/' && target.find("://") == std::string_view::npos)) {
    return core::Error::New("invalid request target " + core::Quote(target));
  }
  auto parsed = uri::ParseRequestTarget(target);
  if (!parsed) return parsed.error();
  if (!parsed->opaque.empty()) return core::Error::New("invalid request target " + core::Quote(target));
  Target t;
  t.path = parsed->path.empty() ? "/" : parsed->path;
  t.raw_query = parsed->query;
  return t;
}

namespace {

// Whether a rooted path has no empty, "." or ".." segment (the common case).
bool IsClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '/') continue;
    // Without a further "/", find returns npos and substr clips the count to the end. An empty
    // last segment is fine: it is the final "/" of "/a/".
    std::string_view seg = p.substr(i + 1, p.find('/', i + 1) - (i + 1));
    const bool last = p.find('/', i + 1) == std::string_view::npos;
    if ((seg.empty() && !last) || seg == "." || seg == "..") return false;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view p) {
  if (IsClean(p)) return std::string(p);
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  // Walk the segments: drop empty ones and ".", let ".." remove the last kept one.
  std::vector<std::string_view> kept;
  std::string_view rest = rooted;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../.." becomes "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out = "/";
  // Only a literal final "/" is kept: "/a/b/../" becomes "/a/", while "/a/b/.." and "/a/b/."
  // become "/a" and "/a/b".
  if (rooted.back() == '/' && out != "/") out += '/';
  return out;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreservedOrPathChar(c)) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Response MovedPermanently(const std::string& location, std::string_view method) {
  Response r;
  r.status = 301;
  r.Set("Location", location);
  if (method == "GET" || method == "HEAD") {
    r.Set("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return r;
}

core::Error Router::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern[0] != '/') return core::Error::New("http: invalid pattern " + core::Quote(pattern));
  if (Find(pattern)) return core::Error::New(fmt::format("http: multiple registrations for {}", pattern));
  // Growing the vector can move the entries and invalidate the handler pointers Route has
  // returned, so register every pattern before serving. "/a" and "/a/" are different patterns and
  // may both be registered.
  entries_.push_back({std::move(pattern), std::move(handler)});
  return {};
}

const Router::Entry* Router::Find(std::string_view pattern) const {
  for (const auto& e : entries_) {
    if (e.pattern == pattern) return &e;
  }
  return nullptr;
}

Router::Decision Router::Route(const Request& request) const {
  auto target = ParseTarget(request.target);
  if (!target) return TextError(400, "400 Bad Request");
  const std::string query = target->raw_query.empty() ? "" : "?" + target->raw_query;
  std::string clean = CleanPath(target->path);
  // Cleaning leaves no empty segment, so the location starts with a single "/" and a browser
  // cannot read it as "//host".
  if (clean != target->path) return MovedPermanently(EscapePath(clean) + query, request.method);

  // The exact pattern goes first: with both "/a" and "/a/" registered, "/a" is served by its own
  // handler and not redirected.
  if (const Entry* exact = Find(clean)) return &exact->handler;
  // The path without its final "/" of a subtree: redirect into the subtree.
  if (clean.back() != '/' && Find(clean + "/")) {
    return MovedPermanently(EscapePath(clean + "/") + query, request.method);
  }
  // The longest subtree that holds the path; "/" holds every path.
  const Entry* best = nullptr;
  // Order of registration does not matter. "/metrics/zk/1" starts with both "/" and "/metrics/",
  // and the longer one wins. The final "/" of the pattern keeps "/metricsx" out.
  for (const auto& e : entries_) {
    if (e.pattern.back() == '/' && clean.starts_with(e.pattern) &&
        (!best || e.pattern.size() > best->pattern.size())) {
      best = &e;
    }
  }
  if (best) return &best->handler;
  return NotFound();
}

// Not a coroutine: the handler's own is all a request waits in.
boost::asio::awaitable<Response> Router::Serve(Request request) const {
  // Route only reads the request, and the decision holds no view into it, so the request can be
  // moved into the handler afterwards.
  Decision d = Route(request);
  if (auto* answer = std::get_if<Response>(&d)) return Answered(std::move(*answer));
  // The handler stays in `entries_` and its coroutine may use the handler's captures, so the
  // router must outlive the returned awaitable.
  return (*std::get<const Handler*>(d))(std::move(request));
}

}  // namespace http
