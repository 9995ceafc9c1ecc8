// The program entry: the process's settings that come before everything
// else, then the service's whole life in entry::Run, whose outcome is the
// exit status.
#include <csignal>
#include <string>
#include <vector>

#include "src/main/run.h"
#include "src/utils/open_files.h"

int main(int argc, char** argv) {
  // A reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  utils::RaiseOpenFileLimit();
  return entry::Run("quorumscope", QS_VERSION_TEXT, std::vector<std::string>(argv, argv + argc));
}
