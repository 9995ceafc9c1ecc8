/*
 * Searches a chain of causes for an error kind, and turns errno values into errors with the
 * system's reason.
 */
#include "platform/core/error.h"

#include <cctype>
#include <cstring>

namespace core {

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e && *e; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

std::string SystemReason(int errnum) {
  char buf[256];
  std::string reason = strerror_r(errnum, buf, sizeof buf);
  // A second capital keeps the first one, so a reason that starts with an acronym stays as it is.
  if (!reason.empty() && std::isupper(static_cast<unsigned char>(reason[0])) &&
      !(reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[1])))) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

Error Error::FromErrno(std::string_view prefix, int errnum) {
  return New(std::string(prefix) + SystemReason(errnum));
}

}  // namespace core
