/*
 * Prints result rows and progress lines, turns stop signals into a flag, and computes medians and
 * quantiles. The signal handler only raises the flag; code that polls it calls ThrowIfStopped,
 * whose Failure unwinds through the destructors up to RunBenchmark and becomes exit status 1.
 */
#include "bench/bench_report.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace bench {
namespace {

volatile sig_atomic_t stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

}  // namespace

void Row(const std::string& measure, const std::string& value, const std::string& goal, const std::string& note) {
  std::printf("row|%s|%s|%s|%s\n", measure.c_str(), value.c_str(), goal.c_str(), note.c_str());
  std::fflush(stdout);
}

void Say(const std::string& text) { std::fprintf(stderr, "scrape bench: %s\n", text.c_str()); }

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stop_requested != 0; }

void ThrowIfStopped() {
  if (StopRequested()) throw Failure("stopped by a signal");
}

int RunBenchmark(const char* name, void (*body)(int argc, char** argv), int argc, char** argv) {
  CatchStopSignals();
  try {
    body(argc, argv);
    return 0;
  } catch (const std::exception& e) {
    // After a signal the message names the signal whatever was thrown, since the exception may
    // just be a system call that failed with EINTR.
    std::fprintf(stderr, "%s: %s\n", name, StopRequested() ? "stopped by a signal" : e.what());
  }
  return 1;
}

double Median(std::vector<double> values) {
  if (values.empty()) throw Failure("median of no values");
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) throw Failure("quantile of no values");
  std::sort(values.begin(), values.end());
  // For 10, 20, 30, 40 and q = 0.9, pos is 2.7 and low is 2, so the result is 30 + 0.7 * 10 = 37.
  const double pos = q * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(pos);
  // With q = 1 or a single value there is no higher neighbour to interpolate towards.
  if (low + 1 >= values.size()) return values.back();
  return values[low] + (pos - static_cast<double>(low)) * (values[low + 1] - values[low]);
}

std::string Fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

}  // namespace bench
