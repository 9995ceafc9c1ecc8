/*
 * Parses the text first, then accepts or refuses it by scheme alone.
 */
#include "src/utils/http.h"

#include "platform/uri/request_target.h"

namespace utils {

core::Error ValidateURI(std::string_view text) {
  auto target = uri::ParseRequestTarget(text);
  if (!target) return core::Error::Wrap("invalid URI format: " + target.error().message(), target.error());
  // The comparison is exact: "HTTPS" passes because the parser returns the scheme in lower case.
  if (target->scheme == "http" || target->scheme == "https") return {};
  return core::Error::New("unsupported scheme: " + target->scheme);
}

}  // namespace utils
