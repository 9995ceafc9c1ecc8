/*
 * Turns "host:port" texts into targets and patterns and decides whether a pattern covers a target.
 * Both kinds of text go through Split, HostFault and ParsePort, and differ in that a pattern may
 * use "*" in the host or as the whole port. Faults are worded as clauses beginning with "it" or
 * "its", so that a caller can put the quoted text in front of them.
 */
#include "src/server/probe_target.h"

#include <fmt/format.h>

#include "platform/core/text.h"

namespace server {
namespace {

// Longer than any name DNS can carry.
constexpr size_t kMaxHost = 253;

// Spelled out as ASCII ranges so that the locale has no say; an underscore, for one, is refused.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The reason `host` is not a host (with "*" when `wildcards`), or "".
std::string HostFault(std::string_view host, bool wildcards) {
  if (host.empty()) return "it has no host";
  if (host.size() > kMaxHost) return fmt::format("its host is longer than {} characters", kMaxHost);
  for (char c : host) {
    if (IsHostChar(c) || (wildcards && c == '*')) continue;
    // Brackets get a message of their own: "[::1]:2181" splits into the host "[::1]" and the port
    // "2181", and its first character ends up here.
    if (c == '[' || c == ']') return "an IPv6 address cannot be probed";
    return fmt::format("its host may hold only letters, digits, \".\" and \"-\"{}, not {}",
                       wildcards ? " (and \"*\")" : "", core::Quote(std::string_view(&c, 1)));
  }
  return "";
}

// The port's value, or the reason it is none.
core::Result<uint16_t> ParsePort(std::string_view port) {
  if (port.empty()) return core::Error::New("it has no port");
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return core::Error::New(fmt::format("its port {} is not a number", core::Quote(port)));
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stops before the number can overflow: `value` was at most 65535 before this digit, so it is
    // at most 655359 now. Leading zeros are harmless, "02181" being 2181.
    if (value > 65535) break;
  }
  if (value < 1 || value > 65535) {
    return core::Error::New(fmt::format("its port {} is not between 1 and 65535", core::Quote(port)));
  }
  return static_cast<uint16_t>(value);
}

// Splits at the last ":"; the error when there is none.
core::Error Split(std::string_view text, std::string_view& host, std::string_view& port) {
  if (text.empty()) return core::Error::New("it is empty");
  // Searching from the end leaves earlier colons in the host, where HostFault refuses them. The
  // two views point into `text` and are valid only as long as it is.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return core::Error::New("it has no port (host:port)");
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return {};
}

core::Result<TargetPattern> ParsePattern(std::string_view text) {
  std::string_view host, port;
  if (core::Error err = Split(text, host, port)) return err;
  if (std::string fault = HostFault(host, /*wildcards=*/true); !fault.empty()) return core::Error::New(fault);
  // A port left as nullopt stands for any port. It comes from "*" alone; a missing port is still
  // an error.
  TargetPattern pattern{std::string(host), std::nullopt};
  if (port != "*") {
    auto value = ParsePort(port);
    if (!value) return value.error();
    pattern.port = *value;
  }
  return pattern;
}

// Glob matching where "*" takes any run of characters, letter case ignored.
bool HostMatches(std::string_view pattern, std::string_view host) {
  size_t p = 0, h = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (h < host.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = h;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(host[h])) {
      p++;
      h++;
    } else if (star != std::string_view::npos) {
      // Goes back to just after the star and lets it take one more host character. An earlier star
      // need not be retried, since the latest one can absorb whatever it would have taken.
      p = star + 1;
      h = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  // The host is used up here, so the match holds only if nothing but stars was left of the
  // pattern.
  return p == pattern.size();
}

}  // namespace

core::Result<ProbeTarget> ParseProbeTarget(std::string_view text) {
  std::string_view host, port;
  if (core::Error err = Split(text, host, port)) return err;
  if (std::string fault = HostFault(host, /*wildcards=*/false); !fault.empty()) return core::Error::New(fault);
  auto value = ParsePort(port);
  if (!value) return value.error();
  return ProbeTarget{std::string(host), *value};
}

// One bad entry fails the whole list, and the error quotes that entry. An empty list gives an
// empty result, not an error.
core::Result<std::vector<TargetPattern>> ParseTargetPatterns(const std::vector<std::string>& texts) {
  std::vector<TargetPattern> patterns;
  for (const std::string& text : texts) {
    auto pattern = ParsePattern(text);
    if (!pattern) {
      return core::Error::New(
          fmt::format("invalid probe_targets entry {}: {}", core::Quote(text), pattern.error().message()));
    }
    patterns.push_back(std::move(pattern).value());
  }
  return patterns;
}

bool Matches(const TargetPattern& pattern, const ProbeTarget& target) {
  if (pattern.port && *pattern.port != target.port) return false;
  return HostMatches(pattern.host, target.host);
}

// One matching pattern is enough, and their order does not matter. With no patterns nothing is
// allowed.
bool Allowed(std::span<const TargetPattern> patterns, const ProbeTarget& target) {
  for (const TargetPattern& p : patterns) {
    if (Matches(p, target)) return true;
  }
  return false;
}

}  // namespace server
