// The service's own work per scrape, counted in instructions: the service
// runs under valgrind's callgrind against one real ZooKeeper 3.8 on loopback;
// after a warm-up the counts are zeroed, SCRAPES scrapes of /metrics are made
// one after the other on a keep-alive connection (text format), and the
// counts are dumped. Unlike times, the count hardly moves with the machine's
// load, so it shows what a change to the scrape path saves even where the
// timed figures scatter more than that. Only user-space instructions are
// counted, not the kernel's work nor waiting. Prints rows for
// bench/scrape.sh: the total per scrape and the parts of it spent in the
// reply's line reader and parser, the gather's checks, the exposition and
// the log lines; and the heap allocations per scrape (calls of malloc,
// calloc and realloc, as callgrind counted them).
//
//   scrape_instructions [SCRAPES]      (default 500; a warm-up of at least
//                                      20 scrapes and 2.5 s before)
//
// QS_SERVICE_BINARY names another build to count.
//
// Runs in a sandbox of its own (network and mount namespaces; needs root):
// ZooKeeper and the service listen on its loopback only. Needs valgrind.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/bench_report.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "platform/flags/test_shell.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

#ifndef QS_BINARY
#error "QS_BINARY must name the built service"
#endif

namespace {

using bench::Failure;

constexpr int kWarmupScrapes = 20;
// Where callgrind writes; the dump made after the measured scrapes is the
// first part, ".1".
constexpr const char* kCountsFile = "/var/log/callgrind.out";

// Runs `command` through the shell and returns its standard output; throws
// Failure when it does not end with status 0.
std::string Run(const std::string& command) {
  flags::ShellResult result = flags::RunShell(command);
  if (result.status == -1 || !WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
    throw Failure("failed: " + command);
  }
  return result.output;
}

// The instructions of the whole dump ("totals:" or "summary:" line).
double TotalInstructions(const std::string& counts) {
  std::istringstream in(counts);
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"totals: ", "summary: "}) {
      if (line.starts_with(key)) return std::strtod(line.c_str() + std::string_view(key).size(), nullptr);
    }
  }
  throw Failure(std::string("no total in ") + kCountsFile + ".1");
}

// The calls of the C library's allocating functions in a callgrind dump:
// the sum of the "calls=" lines that follow a call ("cfn=") of malloc,
// calloc or realloc. A function's name is written once, after its number
// in brackets; later lines give the number alone.
double AllocationCalls(const std::string& counts) {
  std::map<std::string, std::string, std::less<>> names;  // "(12)" -> "malloc"
  bool allocating = false;
  double calls = 0;
  std::istringstream in(counts);
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    const bool call = rest.starts_with("cfn=");
    if (call || rest.starts_with("fn=")) {
      rest.remove_prefix(call ? 4 : 3);
      const size_t close = rest.find(')');
      std::string name;
      if (rest.starts_with('(') && close != std::string_view::npos) {
        const std::string id(rest.substr(0, close + 1));
        std::string_view given = rest.substr(close + 1);
        if (given.starts_with(' ')) {
          name = std::string(given.substr(1));
          names[id] = name;
        } else if (auto it = names.find(id); it != names.end()) {
          name = it->second;
        }
      } else {
        name = std::string(rest);
      }
      if (call) allocating = name == "malloc" || name == "calloc" || name == "realloc";
    } else if (rest.starts_with("calls=")) {
      if (allocating) calls += std::strtod(line.c_str() + 6, nullptr);
      allocating = false;
    }
  }
  return calls;
}

// The inclusive count of `function` in callgrind_annotate's listing
// ("1,234 (5.6%)  file:function(...)"): of several lines whose function
// begins with that name (the function and its inlined or lambda parts), the
// largest; 0 when there is none.
double InclusiveCount(const std::string& listing, std::string_view function) {
  double found = 0;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !std::string_view(line).substr(colon + 1).starts_with(function)) continue;
    std::string digits;
    for (char c : line.substr(0, line.find('('))) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (!digits.empty()) found = std::max(found, std::strtod(digits.c_str(), nullptr));
  }
  return found;
}

void Measure(int argc, char** argv) {
  const int scrapes = argc > 1 ? std::atoi(argv[1]) : 500;
  if (scrapes < 1 || argc > 2) throw Failure("usage: scrape_instructions [SCRAPES]");
  Run("command -v valgrind callgrind_control callgrind_annotate > /dev/null");

  auto zookeeper = bench::StartSandboxedZookeeper();
  bench::Say("starting the service under callgrind");
  // Another build, as the other scrape benchmarks take it (service_process.h).
  const char* other = std::getenv("QS_SERVICE_BINARY");
  const std::string binary = other && *other ? other : QS_BINARY;
  bench::ServiceProcess service(
      {"/usr/bin/valgrind", "--tool=callgrind", std::string("--callgrind-out-file=") + kCountsFile, binary}, 8080);
  http::testing::RawClient client(service.port());
  if (!client.connected()) throw Failure("cannot connect to the service");
  bench::WarmUp(client, kWarmupScrapes);

  const std::string pid = std::to_string(service.pid());
  Run("callgrind_control --zero " + pid + " > /dev/null");
  bench::Say(std::to_string(scrapes) + " scrapes");
  for (int i = 0; i < scrapes; i++) {
    bench::ThrowIfStopped();
    bench::ScrapeOnce(client, false);
  }
  Run("callgrind_control --dump " + pid + " > /dev/null");
  bench::ScrapeOnce(client, true);
  client.Close();
  service.Stop();

  const std::string dump = std::string(kCountsFile) + ".1";
  const std::string counts = testsupport::ReadFile(dump);
  const double total = TotalInstructions(counts);
  // Each part by a function whose inclusive count covers it; the coroutines
  // of the collection and the HTTP answer are not counted whole by callgrind,
  // so the parts are leaves of the scrape, not its steps.
  const struct {
    const char* function;
    const char* part;
  } parts[] = {
      {"metrics::(anonymous namespace)::TakeLines", "reply line reader"},
      {"metrics::ParseMetrics", "reply parser"},
      {"prom::FamilyBuilder::Add", "gather's checks of the samples"},
      {"prom::Expose", "exposition (text)"},
      {"logger::Logger::Log", "log lines"},
  };
  const std::string listing = Run("callgrind_annotate --inclusive=yes --threshold=100 " + dump + " 2> /dev/null");
  // The whole listing, for a closer look, where SCRAPE_INSTRUCTIONS_LISTING names.
  if (const char* keep = std::getenv("SCRAPE_INSTRUCTIONS_LISTING"); keep && *keep) {
    if (!testsupport::WriteFile(keep, listing)) bench::Say(std::string("cannot write ") + keep);
  }

  const auto per_scrape = [&](double count) { return bench::Fixed(count / scrapes / 1e3, 1) + " k"; };
  bench::Row("service instructions per scrape", per_scrape(total), "",
             "user space, callgrind; " + std::to_string(scrapes) + " scrapes, keep-alive, text, real ZooKeeper 3.8");
  for (const auto& p : parts) {
    const double count = InclusiveCount(listing, p.function);
    bench::Row(std::string("  of which ") + p.part, per_scrape(count), "",
               bench::Fixed(100 * count / total, 1) + " %, inclusive");
  }
  bench::Row("service heap allocations per scrape", bench::Fixed(AllocationCalls(counts) / scrapes, 1), "",
             "calls of malloc, calloc and realloc, callgrind");
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_instructions", Measure, argc, argv); }
