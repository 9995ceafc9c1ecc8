// Run: the whole life of the service. Builds every piece the service is made
// of and hands each what it uses: the command line, the collector and the
// metrics registry, the Server with its settings, log, routes and listener;
// serves until SIGINT, SIGTERM or a listener failure, stops in order, and
// gives the exit status (0 after a stop by signal or a help screen, 1 after a
// bad option or a failure, whose text then is on standard error).
#pragma once

#include <string>
#include <vector>

namespace entry {

// `args` are the process's arguments, the program's name first.
int Run(const std::string& name, const std::string& version, const std::vector<std::string>& args);

}  // namespace entry
