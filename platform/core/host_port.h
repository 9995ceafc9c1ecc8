// Splitting an address "host:port" ("[v6]:port", ":port"), as a listener
// or a client is given one, into its host and port, with the faults a user
// can make named in the error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace core {

struct HostPort {
  std::string host;  // brackets removed; empty means every local address
  uint16_t port = 0;
};

// Errors read "address <addr>: <reason>", e.g. "address 1.2.3.4: missing
// port in address" or "address :70000: invalid port".
Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace core
