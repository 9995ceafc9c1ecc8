// The service's command line: its option declarations, in help-screen order
// (help, scrape_uri, insecure, config, rate_limit_interval, rate_limit_size,
// use_ratelimit), and their parse with the two option checks. The entry code
// makes one, parses the process arguments once and hands the resulting
// Options record to the pieces that need it. Not thread-safe; Options is a
// plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/duration.h"
#include "platform/flags/parser.h"

namespace config {

inline constexpr const char* kDefaultConfigPath = "/etc/orvan-exporter/quorumscope.yaml";
// The largest token bucket the rate limit accepts.
inline constexpr int64_t kMaxRateLimitSize = 1'000'000'000;

// The options' values after a successful parse and its checks.
struct Options {
  std::string config_path = kDefaultConfigPath;  // `config`
  std::string scrape_uri;                         // `scrape_uri`; empty when none or invalid
  bool insecure = false;                          // `insecure`
  core::Duration rate_limit_interval{core::Duration::kSecond};
  int64_t rate_limit_size = 100;
  bool use_ratelimit = false;
};

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Parses `args` (the arguments after the program's name). When the
  // outcome says to exit (help and the other built-in outputs with status 0,
  // errors with status 1), the caller writes its texts and ends the process.
  // Otherwise runs the two checks: an invalid scrape URI is logged and
  // emptied, and the insecure switch is warned about.
  [[nodiscard]] flags::Outcome Parse(const std::string& argv0, const std::vector<std::string>& args);

  // The values after a successful Parse; the defaults before.
  const Options& options() const { return options_; }
  // The declarations, for the help screen and its tests.
  const flags::Parser& parser() const { return parser_; }

 private:
  flags::Parser parser_;
  flags::TextOption scrape_uri_;
  flags::SwitchOption insecure_;
  flags::TextOption config_;
  flags::DurationOption rate_limit_interval_;
  flags::NumberOption rate_limit_size_;
  flags::SwitchOption use_ratelimit_;
  Options options_;
};

}  // namespace config
