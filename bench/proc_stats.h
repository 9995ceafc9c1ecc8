// What /proc tells about another process: its thread count, the CPU time
// it has used, its open descriptors and its open-file limit. Each reader
// throws bench::Failure when the process is gone or the file unreadable.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace bench {

// "Threads:" of /proc/PID/status.
int ThreadCount(pid_t pid);

// "VmRSS:" of /proc/PID/status: the resident size in KiB.
int64_t ResidentKiB(pid_t pid);
// "VmHWM:" of /proc/PID/status: the most the resident size has been, in KiB.
int64_t PeakResidentKiB(pid_t pid);

// CPU time of the calling thread (of this program), in seconds.
double ThreadCpuSeconds();

// User and system time of the whole process (every thread, also ended ones),
// fields 14 and 15 of /proc/PID/stat, in clock ticks (sysconf(_SC_CLK_TCK)).
struct CpuTicks {
  uint64_t user = 0;
  uint64_t system = 0;
};
CpuTicks ProcessCpuTicks(pid_t pid);
long TicksPerSecond();

// Time on a CPU of the threads alive now, in nanoseconds: the first field of
// each /proc/PID/task/TID/schedstat, summed. Finer than the ticks, but blind
// to threads that ended; -1 when the kernel does not keep it.
int64_t ThreadsRunNanoseconds(pid_t pid);

// Entries of /proc/PID/fd.
int OpenDescriptors(pid_t pid);
// The soft "Max open files" of /proc/PID/limits; -1 for unlimited.
long OpenFileLimit(pid_t pid);

}  // namespace bench
