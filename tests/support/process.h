// Process: runs a built program as a user would, with its standard output
// and standard error captured apart, signals, and a deadline after which the
// program is killed so that a hung process fails its test, not the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

struct ExitStatus {
  int code = -1;       // exit status, or -1 when ended by a signal
  int signal = 0;      // the ending signal, or 0
  bool timed_out = false;
};

class Process {
 public:
  // Starts `binary` with `args` (not including the program name) and the
  // current environment plus `env` ("NAME=value"). `argv0` replaces the
  // program name when not empty.
  Process(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::string& argv0 = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  std::string Stdout();
  std::string Stderr();
  // Waits until standard error (or output) holds `needle`; false on time-out
  // or when the program ended first.
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the end; past the deadline the program is killed.
  ExitStatus Wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  bool WaitFor(const std::string& stream, std::string_view needle, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int open_streams_ = 0;
  std::thread out_reader_, err_reader_;
  bool waited_ = false;
  ExitStatus status_;
};

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(std::string_view text);

}  // namespace testsupport
