// The values of one parameter of a request's query ("a=1&b=2"), decoded as
// HTML forms encode them: "+" is a blank and "%XX" the byte XX. Pairs are
// split at "&"; a pair without "=" has the empty value. A pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace http {

// Every value of `name` in `raw_query` (the query as written, without "?"),
// in order; none when it is absent. A bad escape anywhere in the query is an
// error: `invalid escape "%zz" in the query`.
core::Result<std::vector<std::string>> QueryValues(std::string_view raw_query, std::string_view name);

// `text` with "+" as a blank and every "%XX" decoded; an error for a "%" not
// followed by two hexadecimal digits.
core::Result<std::string> QueryUnescape(std::string_view text);

}  // namespace http
