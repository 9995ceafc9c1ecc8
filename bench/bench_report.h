// What the scrape benchmarks share to report and to stop: the result rows
// that bench/scrape.sh puts in its table, the failure that ends a benchmark
// (thrown, so that the destructors stop what it started), and the stop flag
// that SIGINT and SIGTERM raise.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A figure that could not be measured; main() prints it and exits 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Prints one row for the table: "row|measure|value|goal|note" on standard
// output. `goal` and `note` may be empty.
void Row(const std::string& measure, const std::string& value, const std::string& goal = "",
         const std::string& note = "");
// A progress line on standard error: "scrape bench: ...".
void Say(const std::string& text);

// Makes SIGINT and SIGTERM set the stop flag instead of ending the process
// (system calls they interrupt fail with EINTR); StopRequested tells it.
void CatchStopSignals();
bool StopRequested();
// Throws Failure("stopped by a signal") when the stop flag is set.
void ThrowIfStopped();

// Runs `body`, turning a Failure or any other exception into a message on
// standard error and exit status 1.
int RunBenchmark(const char* name, void (*body)(int argc, char** argv), int argc, char** argv);

// Median of a non-empty set of values (the mean of the middle two for an
// even count).
double Median(std::vector<double> values);
// The q-quantile (0 <= q <= 1) of a non-empty set of values, interpolated
// between the two nearest ranks; Quantile(v, 0.5) is Median(v).
double Quantile(std::vector<double> values, double q);
// A number with `digits` decimals.
std::string Fixed(double value, int digits);

}  // namespace bench
