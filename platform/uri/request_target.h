// Parsing the target of an HTTP request as a server does: an absolute URI
// ("scheme:rest") or an absolute path ("/..."), or "*".
//
// The scheme is a letter followed by letters, digits, "+", "-" or "."; it is
// lower-cased. A rest that does not begin with "/" is opaque ("localhost:2181"
// has the scheme "localhost" and the opaque part "2181"); "//authority" gives
// user information and host. Errors read `parse "TEXT": REASON`.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace uri {

struct RequestTarget {
  std::string scheme;    // lower case; empty for a path
  std::string opaque;    // the rest after "scheme:" when it does not begin with "/"
  std::string userinfo;  // before "@" in the authority, as written
  std::string host;      // host and ":port", escapes decoded
  std::string path;      // escapes decoded
  std::string query;     // after the first "?", as written
};

core::Result<RequestTarget> ParseRequestTarget(std::string_view text);

}  // namespace uri
