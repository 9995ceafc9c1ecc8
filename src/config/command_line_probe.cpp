// A program that only reads its command line, with the service's
// declarations, and writes what the parse gives: the golden tests of the
// completion scripts run it, since a script calls back the program it
// completes.
#include <cstdio>
#include <string>
#include <vector>

#include "src/config/command_line.h"

int main(int argc, char** argv) {
  config::CommandLine command_line;
  const flags::Outcome outcome = command_line.Parse(argc > 0 ? argv[0] : "",
                                                    std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  std::fputs(outcome.standard_output.c_str(), stdout);
  std::fputs(outcome.standard_error.c_str(), stderr);
  return outcome.status;
}
