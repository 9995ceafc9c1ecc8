// What a running process holds, read from /proc: resident size, threads and
// open file descriptors; and the open-file limit of the calling process,
// which the programs it starts inherit.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

struct ProcStats {
  long rss_kib = -1;  // VmRSS
  int threads = -1;
  int fds = -1;
  bool ok() const { return rss_kib >= 0 && threads >= 0 && fds >= 0; }
};

// The figures of `pid` now; fields stay -1 when they could not be read.
ProcStats ReadProcStats(pid_t pid);
int OpenFdCount(pid_t pid);

// The count of `pid`'s descriptors once it stayed the same for 200 ms (a
// connection just answered may still be closing), or after 5 s.
int SettledFdCount(pid_t pid);

// Waits until `pid` holds at most `count` descriptors; returns the last count
// seen (more than `count` on time-out).
int WaitForFdCount(pid_t pid, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until `pid` holds at least `count` descriptors; returns the last count seen.
int WaitForFdCountAtLeast(pid_t pid, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets the calling process's open-file limits (soft, hard); "" or what failed.
std::string SetOpenFileLimit(rlim_t soft, rlim_t hard);

}  // namespace testsupport
