/*
 * Reads a process's figures from /proc and polls its descriptor count until it settles or reaches
 * a bound. The waits return the last count seen rather than an error, so the caller must compare
 * it.
 */
#include "tests/support/proc_stats.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace testsupport {

ProcStats ReadProcStats(pid_t pid) {
  ProcStats s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Takes the first word of each line, then skips the rest: "VmRSS: 5120 kB" stores 5120 and drops
  // the unit.
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> s.rss_kib;
    } else if (key == "Threads:") {
      status >> s.threads;
    }
    status.ignore(1 << 20, '\n');
  }
  s.fds = OpenFdCount(pid);
  return s;
}

int OpenFdCount(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(dir)) {
    // Skips "." and "..". When a process counts itself, the descriptor opened for this listing is
    // included.
    if (e->d_name[0] != '.') count++;
  }
  ::closedir(dir);
  return count;
}

namespace {

template <typename Done>
int WaitForFds(pid_t pid, Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int seen = OpenFdCount(pid);
  // An unreadable process counts as -1, which ends a wait for "at most" at once but keeps one for
  // "at least" going until its deadline.
  while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = OpenFdCount(pid);
  }
  return seen;
}

}  // namespace

int SettledFdCount(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int seen = OpenFdCount(pid);
  int same = 0;
  while (same < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int now = OpenFdCount(pid);
    // Ten equal readings in a row, 20 ms apart, make the 200 ms; one change starts the count
    // again.
    same = now == seen ? same + 1 : 0;
    seen = now;
  }
  return seen;
}

int WaitForFdCount(pid_t pid, int count, std::chrono::milliseconds timeout) {
  return WaitForFds(pid, [count](int seen) { return seen <= count; }, timeout);
}

int WaitForFdCountAtLeast(pid_t pid, int count, std::chrono::milliseconds timeout) {
  return WaitForFds(pid, [count](int seen) { return seen >= count; }, timeout);
}

std::string SetOpenFileLimit(rlim_t soft, rlim_t hard) {
  // Raising the hard limit needs privilege, and a soft limit above the hard one is refused.
  rlimit lim{soft, hard};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return "setrlimit(RLIMIT_NOFILE, " + std::to_string(soft) + ", " + std::to_string(hard) +
           "): " + std::strerror(errno);
  }
  return "";
}

}  // namespace testsupport
