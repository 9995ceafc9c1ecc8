// The wire format of answers: the status line and header of a Response, the
// whole answers sent when a request is refused before any handler runs, and
// which of those a request that could not be read gets.
// Pure functions, thread-safe (the Date text is kept per thread).
#pragma once

#include <boost/system/error_code.hpp>

#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace http {

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The status line and header of an answer, the blank line included: the
// handler's headers in order, then Date (unless given), Connection where the
// version's default does not hold, and Content-Length (the body's, also for
// HEAD) except for the statuses that have no body. Sets `send_body`.
std::string WireHeader(const Response& res, unsigned version, bool keep_alive, bool head, bool& send_body,
                       bool dated = true);

// The answer to a request that could not be read, or 0 for none.
int StatusForReadError(const boost::system::error_code& ec);

// The whole answer to a request refused before any handler ran, for status
// 400, 431 or 505: HTTP/1.1, the status and its reason as a plain-text body,
// no Date, and the connection closed after it.
std::string ErrorAnswer(int status);

}  // namespace http
