// The process-wide command line: the one option parser, the values of the
// service's options, and the parse with its two checks at set-up.
//
// Options are declared on first use, in help-screen order: help, scrape_uri,
// insecure, config, rate_limit_interval, rate_limit_size, use_ratelimit.
// Values are set once by ParseCommandLine on the main flow and only read
// afterwards, from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/flags/parser.h"

namespace config {

inline constexpr const char* kDefaultConfigPath = "/etc/orvan-exporter/quorumscope.yaml";
// The largest token bucket the rate limit accepts.
inline constexpr int64_t kMaxRateLimitSize = 1'000'000'000;

struct CommandLine {
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  flags::Parser parser;
  flags::TextOption scrape_uri;
  flags::SwitchOption insecure;
  flags::TextOption config;
  flags::DurationOption rate_limit_interval;
  flags::NumberOption rate_limit_size;
  flags::SwitchOption use_ratelimit;
  // The scrape URI after the checks (emptied when invalid).
  std::string scrape_uri_value;
};

CommandLine& Options();

// Keeps the process arguments for ParseCommandLine.
void SetProcessArguments(int argc, char** argv);

// Parses the process arguments. Help and the other built-in outputs end the
// process with status 0, errors with status 1, after printing. Then runs the
// two option checks: an invalid scrape URI is logged and emptied, and the
// insecure switch is warned about.
void ParseCommandLine();

// The same over given arguments, returning the outcome instead of ending the
// process (for tests); the checks run when the parse succeeded.
flags::Outcome ParseArguments(const std::string& argv0, const std::vector<std::string>& args);

}  // namespace config
