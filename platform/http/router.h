// Router: picks the handler of a request from the percent-decoded path of its
// target, ignoring method, host and query.
//
// A pattern is an exact path ("/healthz"), or a subtree when it ends in "/"
// ("/metrics/" covers itself and everything below it, and the path without
// the final "/" is redirected to it with 301). "/" catches every path no
// other pattern takes. A path that is not clean (doubled "/", "." or ".."
// segments) is redirected with 301 to its cleaned form, query kept, before
// any handler runs. Redirects are always to a path on this server.
// Route is a pure function; the router is read-only once built.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/message.h"

namespace http {

class Router {
 public:
  // Fails for an empty pattern, one not starting with "/", or one already taken.
  core::Error Handle(std::string pattern, Handler handler);

  // Either the handler to run, or the answer to give at once (a redirect, or
  // 400 for a target without a path).
  using Decision = std::variant<const Handler*, Response>;
  Decision Route(const Request& request) const;

  // Runs the decision: the handler's answer, the redirect, or 404 when no
  // pattern matches.
  boost::asio::awaitable<Response> Serve(Request request) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
  };
  const Entry* Find(std::string_view pattern) const;
  std::vector<Entry> entries_;
};

struct Target {
  std::string path;       // percent-decoded
  std::string raw_query;  // as written, without "?"
};

// The path and query of a request target (origin form "/p?q" or absolute
// form "http://host/p?q"); an error for any other form or a bad escape.
core::Result<Target> ParseTarget(std::string_view target);

// The cleaned form of a request path, keeping a final "/".
std::string CleanPath(std::string_view path);

// A path written for a Location header: characters outside the unreserved
// set and "$&+,/:;=@" percent-encoded.
std::string EscapePath(std::string_view path);

// A permanent redirect to `location` (a path on this server).
Response MovedPermanently(const std::string& location, std::string_view method);

}  // namespace http
