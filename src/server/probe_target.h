// The targets of "/probe": the syntax of a target a request names, the
// patterns of the configuration's `probe_targets`, and whether a target is
// among them. Pure functions.
//
// A target is "host:port": the host one or more letters, digits, "." and
// "-" (so no bracketed IPv6 literal, no "/", "@", "%", blank or control
// byte), the port a decimal number from 1 to 65535. A pattern is written the
// same way, but "*" in its host stands for any run of host characters (none
// included) and a port of "*" for any port. Hosts are compared without
// regard to letter case, ports by their value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace server {

struct ProbeTarget {
  std::string host;
  uint16_t port = 0;

  // "host:port", the form collections are given.
  std::string Address() const { return host + ":" + std::to_string(port); }
};

struct TargetPattern {
  std::string host;             // with "*"
  std::optional<uint16_t> port;  // none: any port
};

// The target, or an error saying what is wrong with it ("it has no port").
core::Result<ProbeTarget> ParseProbeTarget(std::string_view text);

// The patterns of `probe_targets`; the first bad one gives the error
// `invalid probe_targets entry "TEXT": REASON`.
core::Result<std::vector<TargetPattern>> ParseTargetPatterns(const std::vector<std::string>& texts);

bool Matches(const TargetPattern& pattern, const ProbeTarget& target);
bool Allowed(std::span<const TargetPattern> patterns, const ProbeTarget& target);

}  // namespace server
