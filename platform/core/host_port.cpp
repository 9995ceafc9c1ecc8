/*
 * Splits an address at its last colon and turns each malformed shape into an error that quotes the
 * address. A host with colons of its own needs brackets; beyond colons and brackets the host text
 * is not checked.
 */
#include "platform/core/host_port.h"

#include <fmt/format.h>

namespace core {
namespace {

Error Fault(std::string_view address, std::string_view reason) {
  return Error::New(fmt::format("address {}: {}", address, reason));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fault(address, "missing port in address");
  std::string_view host;
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find(']');
    if (end == std::string_view::npos) return Fault(address, "missing ']' in address");
    if (end + 1 == address.size()) return Fault(address, "missing port in address");
    // The last colon must directly follow the bracket. In "[::1]:80:90" an earlier colon does, so
    // there are too many; in "[::1]x:9" none does, so the port counts as missing.
    if (end + 1 != colon) {
      return Fault(address, address[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = address.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos) return Fault(address, "unexpected '[' in address");
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return Fault(address, "too many colons in address");
    if (host.find('[') != std::string_view::npos) return Fault(address, "unexpected '[' in address");
    if (host.find(']') != std::string_view::npos) return Fault(address, "unexpected ']' in address");
  }
  std::string_view port_text = address.substr(colon + 1);
  if (port_text.find_first_of("[]") != std::string_view::npos) return Fault(address, "unexpected ']' in address");
  uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return Fault(address, "invalid port");
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so port never exceeds 655359 and cannot wrap, however long the
    // text is.
    if (port > 65535) return Fault(address, "invalid port");
  }
  return HostPort{std::string(host), static_cast<uint16_t>(port)};
}

}  // namespace core
