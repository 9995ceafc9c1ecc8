// A small program declaring the service's options, run by the tests of the
// completion scripts and the manual page. It shows how a program wires the
// parser: program name, width, parse, then print and exit or go on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/duration.h"
#include "platform/flags/environment.h"
#include "platform/flags/parser.h"
#include "platform/flags/service_options_fixture.h"

int main(int argc, char** argv) {
  flags::Parser parser;
  parser.SetSummary("demonstration of the option parser");
  flags::ServiceOptions options = flags::DeclareServiceOptions(parser);

  const char* columns = std::getenv("COLUMNS");
  flags::Environment env;
  env.program = flags::ProgramName(argc > 0 ? argv[0] : "");
  env.width = flags::OutputWidth(columns ? std::optional<std::string_view>(columns) : std::nullopt,
                                 flags::TerminalColumns(STDERR_FILENO));

  flags::Outcome outcome = parser.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), env);
  if (outcome.exit) {
    std::fputs(outcome.standard_output.c_str(), stdout);
    std::fputs(outcome.standard_error.c_str(), stderr);
    return outcome.status;
  }
  std::printf("scrape_uri=%s insecure=%d config=%s rate_limit_interval=%s rate_limit_size=%lld use_ratelimit=%d\n",
              options.scrape_uri->c_str(), *options.insecure, options.config->c_str(),
              core::FormatDuration(*options.rate_limit_interval).c_str(),
              static_cast<long long>(*options.rate_limit_size), *options.use_ratelimit);
  return 0;
}
