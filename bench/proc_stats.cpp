/*
 * Turns the kernel's text files under /proc into numbers, reading them afresh on each call and
 * keeping nothing between calls. The readers of status, stat and limits load the whole file as a
 * string first and then pick fields out of it; the thread and descriptor counters walk a directory
 * instead. Only the calling thread's CPU time comes from a clock rather than /proc.
 */
#include "bench/proc_stats.h"

#include <time.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_report.h"

namespace bench {
namespace {

// Reads to the end of the stream and not by file size, since /proc files report a size of zero.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw Failure("cannot read " + path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string ProcPath(pid_t pid, const std::string& leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

}  // namespace

// The number after `name` ("Threads:") in /proc/PID/status.
static int64_t StatusField(pid_t pid, const std::string& name) {
  std::istringstream status(Slurp(ProcPath(pid, "status")));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size()));
  }
  throw Failure("no " + name + " in " + ProcPath(pid, "status"));
}

int ThreadCount(pid_t pid) { return static_cast<int>(StatusField(pid, "Threads:")); }

int64_t ResidentKiB(pid_t pid) { return StatusField(pid, "VmRSS:"); }
int64_t PeakResidentKiB(pid_t pid) { return StatusField(pid, "VmHWM:"); }

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

CpuTicks ProcessCpuTicks(pid_t pid) {
  std::string stat = Slurp(ProcPath(pid, "stat"));
  // The command name (field 2) is in parentheses and may hold spaces.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) throw Failure("unreadable " + ProcPath(pid, "stat"));
  // Skips ") ", so the first word read is field 3, which is why the count starts there: "7 (a b) S
  // 1" leaves "S 1".
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  CpuTicks t;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) t.user = std::stoull(field);
    if (i == 15) t.system = std::stoull(field);
  }
  // A line that ends before field 15 leaves the stream failed, so half-read ticks are not
  // returned.
  if (!rest) throw Failure("unreadable " + ProcPath(pid, "stat"));
  return t;
}

long TicksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

int64_t ThreadsRunNanoseconds(pid_t pid) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(ProcPath(pid, "task"), ec)) {
    std::ifstream f(task.path() / "schedstat");
    int64_t ns = 0;
    // One unreadable thread voids the whole sum, so a partial total is not returned.
    if (!(f >> ns)) return -1;
    total += ns;
  }
  if (ec) throw Failure("cannot list " + ProcPath(pid, "task"));
  return total;
}

int OpenDescriptors(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(ProcPath(pid, "fd"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    count++;
  }
  if (ec) throw Failure("cannot list " + ProcPath(pid, "fd"));
  return count;
}

long OpenFileLimit(pid_t pid) {
  std::istringstream limits(Slurp(ProcPath(pid, "limits")));
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    // "Max open files" is 14 characters long; the first word after it is the soft limit, ahead of
    // the hard one.
    std::istringstream fields(line.substr(14));
    std::string soft;
    fields >> soft;
    return soft == "unlimited" ? -1 : std::stol(soft);
  }
  throw Failure("no Max open files in " + ProcPath(pid, "limits"));
}

}  // namespace bench
