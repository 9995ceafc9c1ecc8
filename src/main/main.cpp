// The program entry: runs the service and turns its outcome into the exit
// status, with the error's text on standard error.
#include <csignal>

#include "platform/core/fd_io.h"
#include "src/config/command_line.h"
#include "src/main/run.h"
#include "src/utils/open_files.h"

#ifndef QS_VERSION_TEXT
#define QS_VERSION_TEXT "1.0.0"
#endif

int main(int argc, char** argv) {
  // A reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  utils::RaiseOpenFileLimit();
  config::SetProcessArguments(argc, argv);
  core::Error err = entry::Run("quorumscope", QS_VERSION_TEXT);
  if (err) {
    core::WriteAll(2, err.message() + "\n");
    return 1;
  }
  return 0;
}
