// A small program declaring the test options (test_options.h), run by the
// tests of the completion scripts and the manual page. It shows how a program
// wires the parser: program name, width, parse, then print and exit or go on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/duration.h"
#include "platform/flags/environment.h"
#include "platform/flags/parser.h"
#include "platform/flags/test_options.h"

int main(int argc, char** argv) {
  flags::Parser parser;
  parser.SetSummary("demonstration of the option parser");
  flags::TestOptions options = flags::DeclareTestOptions(parser);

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
  std::printf("label=%s verbose=%d file=%s retry_delay=%s retry_limit=%lld\n", options.label->c_str(),
              *options.verbose, options.file->c_str(), core::FormatDuration(*options.retry_delay).c_str(),
              static_cast<long long>(*options.retry_limit));
  return 0;
}
