/*
 * Declares the service's options on a parser and turns one parse into an Options value. The option
 * handles come from `parser_`, which therefore has to be constructed before them, and their values
 * are read only after the parse succeeds. The scrape URI is then checked and problems are logged
 * as warnings, so a bad URI does not stop the program.
 */
#include "src/config/command_line.h"

#include <cstdlib>

#include "platform/flags/environment.h"
#include "src/logger/log.h"
#include "src/utils/http.h"
#include "src/texts/fixed_texts.h"

namespace config {

// Declared in help-screen order; the help switch comes first, declared by
// the parser itself, and gets its short name with `config`.
CommandLine::CommandLine()
    : scrape_uri_(parser_.AddText("scrape_uri", texts::kHelpScrapeUri).Short('s')),
      insecure_(parser_.AddSwitch("insecure", texts::kHelpInsecure)),
      config_(parser_.AddText("config", texts::kHelpConfig).Short('c').Default(kDefaultConfigPath)),
      rate_limit_interval_(parser_.AddDuration("rate_limit_interval", texts::kHelpRateLimitInterval).Default("1s")),
      rate_limit_size_(parser_.AddNumber("rate_limit_size", texts::kHelpRateLimitSize).Default("100").Max(kMaxRateLimitSize)),
      use_ratelimit_(parser_.AddSwitch("use_ratelimit", texts::kHelpUseRateLimit)) {
  parser_.help().Short('h');
  parser_.SetSummary("Serves the figures of one ZooKeeper server to Prometheus.");
}

flags::Outcome CommandLine::Parse(const std::string& argv0, const std::vector<std::string>& args) {
  flags::Environment env;
  env.program = flags::ProgramName(argv0);
  const char* columns = std::getenv("COLUMNS");
  // An unset COLUMNS is passed on as no value, distinct from one that is set but empty.
  env.width = flags::OutputWidth(columns ? std::optional<std::string_view>(columns) : std::nullopt,
                                 flags::TerminalColumns(2));
  flags::Outcome outcome = parser_.Parse(args, env);
  // Leaves before any option value is read, so `options_` keeps what it held.
  if (outcome.exit) return outcome;

  options_ = Options{
      .config_path = config_.value(),
      .scrape_uri = scrape_uri_.value(),
      .insecure = insecure_.value(),
      .rate_limit_interval = rate_limit_interval_.value(),
      .rate_limit_size = rate_limit_size_.value(),
      .use_ratelimit = use_ratelimit_.value(),
  };
  // An empty URI means none was given, which is allowed and draws no warning.
  if (!options_.scrape_uri.empty()) {
    // The error converts to true when there is one, so this branch handles only an invalid URI.
    if (core::Error err = utils::ValidateURI(options_.scrape_uri)) {
      const std::string default_scrape_uri;  // the service has none
      logger::Logf(logger::LogLevel::Warn, texts::kInvalidScrapeUri, err.message());
      logger::Logf(logger::LogLevel::Warn, texts::kDefaultScrapeUri, default_scrape_uri);
      options_.scrape_uri = default_scrape_uri;
    }
  }
  if (options_.insecure) {
    logger::LogParts(logger::LogLevel::Warn, texts::kInsecureWarning);
  }
  return outcome;
}

}  // namespace config
