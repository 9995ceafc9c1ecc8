// ValidateURI: checks that a text is an http or https URI, read as the target
// of an HTTP request (an absolute URI, or an absolute path).
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace utils {

// Errors: "invalid URI format: <parser's reason>" (keeping the parse error as
// its cause), or "unsupported scheme: <scheme>" (empty for a path).
core::Error ValidateURI(std::string_view uri);

}  // namespace utils
