#include "src/config/command_line.h"

#include <cstdlib>

#include "platform/core/fd_io.h"
#include "platform/flags/environment.h"
#include "src/logger/log.h"
#include "src/utils/http.h"

namespace config {
namespace {

std::vector<std::string>& ProcessArguments() {
  static std::vector<std::string> args;
  return args;
}

// The two checks that follow a successful parse.
void CheckOptions(CommandLine& c) {
  c.scrape_uri_value = c.scrape_uri.value();
  if (!c.scrape_uri_value.empty()) {
    if (core::Error err = utils::ValidateURI(c.scrape_uri_value)) {
      const std::string default_scrape_uri;  // the service has none
      logger::logf(logger::LogLevel::Warn, "Invalid scrape uri: {}", err.message());
      logger::logf(logger::LogLevel::Warn, "Use default scrape uri: {}", default_scrape_uri);
      c.scrape_uri_value = default_scrape_uri;
    }
  }
  if (c.insecure.value()) {
    logger::logParts(logger::LogLevel::Warn, "Insecure mode enabled, this is not recommended for production use.");
  }
}

}  // namespace

// Declared in help-screen order; the help switch comes first, declared by
// the parser itself, and gets its short name with `config`.
CommandLine::CommandLine()
    : scrape_uri(parser.AddText("scrape_uri", "Scrape URI").Short('s')),
      insecure(parser.AddSwitch("insecure", "Ignore server certificate if using https, Default: false.")),
      config(parser.AddText("config", "Configuration file").Short('c').Default(kDefaultConfigPath)),
      rate_limit_interval(parser.AddDuration("rate_limit_interval", "rate limit interval").Default("1s")),
      rate_limit_size(parser.AddNumber("rate_limit_size", "rate limit size").Default("100").Max(kMaxRateLimitSize)),
      use_ratelimit(parser.AddSwitch("use_ratelimit", "use rate limit")) {
  parser.help().Short('h');
  parser.SetSummary("Serves the figures of one ZooKeeper server to Prometheus.");
}

CommandLine& Options() {
  static CommandLine* options = new CommandLine();  // never destroyed: read until the process ends
  return *options;
}

void SetProcessArguments(int argc, char** argv) {
  auto& args = ProcessArguments();
  args.assign(argv, argv + argc);
}

flags::Outcome ParseArguments(const std::string& argv0, const std::vector<std::string>& args) {
  CommandLine& c = Options();
  flags::Environment env;
  env.program = flags::ProgramName(argv0);
  const char* columns = std::getenv("COLUMNS");
  env.width = flags::OutputWidth(columns ? std::optional<std::string_view>(columns) : std::nullopt,
                                 flags::TerminalColumns(2));
  flags::Outcome outcome = c.parser.Parse(args, env);
  if (!outcome.exit) CheckOptions(c);
  return outcome;
}

void ParseCommandLine() {
  const auto& all = ProcessArguments();
  std::string argv0 = all.empty() ? "quorumscope" : all[0];
  std::vector<std::string> args(all.size() > 1 ? all.begin() + 1 : all.end(), all.end());
  flags::Outcome outcome = ParseArguments(argv0, args);
  if (!outcome.exit) return;
  core::WriteAll(1, outcome.standard_output);
  core::WriteAll(2, outcome.standard_error);
  std::exit(outcome.status);
}

}  // namespace config
