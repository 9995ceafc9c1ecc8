// Splitting a listen address "host:port" ("[v6]:port", ":port") into its
// host and port, with the faults a user can make named in the error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace http {

struct HostPort {
  std::string host;  // brackets removed; empty means every local address
  uint16_t port = 0;
};

// Errors read "address <addr>: <reason>", e.g. "address 1.2.3.4: missing
// port in address" or "address :70000: invalid port".
core::Result<HostPort> SplitListenAddress(std::string_view address);

}  // namespace http
