// A throwaway real Prometheus 2.42 (Debian's `prometheus` package) for tests:
// it scrapes the targets it is given every second and evaluates the rule
// files it is given every second, keeps its data in a temporary folder, and
// serves its web API on 127.0.0.1 and a free port. Start it after
// EnterSandbox() so that it shares the network namespace of the service.
// Destroying it stops the process and removes the folder; it also dies with
// the test process. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace promtest {

using Json = nlohmann::json;

class PrometheusServer {
 public:
  struct Options {
    std::string job = "zookeeper";
    std::vector<std::string> targets;       // "127.0.0.1:8080"
    std::vector<std::string> rule_files;    // absolute paths
    std::vector<std::string> features;      // --enable-feature values
    // More keys of the job's scrape configuration ("metrics_path",
    // "relabel_configs"), as YAML lines indented by four blanks.
    std::string job_keys;
  };

  explicit PrometheusServer(const Options& options);
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // Waits until the web API answers /-/ready; false on time-out or when the
  // process ended.
  bool WaitReady(std::chrono::seconds timeout = std::chrono::seconds(30));
  // What Prometheus wrote so far, with its configuration.
  std::string Log();

  // GET of an API path ("/api/v1/targets"); the "data" member of a
  // successful answer, or nullopt (and `error` set) for anything else.
  std::optional<Json> Api(const std::string& path_and_query, std::string* error = nullptr);
  // An instant query: the "result" member (a vector or matrix) or nullopt.
  std::optional<Json> Query(const std::string& expr, std::string* error = nullptr);
  // The value of an instant query that yields exactly one sample.
  std::optional<double> Scalar(const std::string& expr);

  // Calls `done` every 100 ms until it is true or the time runs out.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  std::string dir_;
  uint16_t port_ = 0;
  std::unique_ptr<testsupport::Process> process_;
};

// Percent-encodes a text for a URL's query string.
std::string UrlEncode(const std::string& text);

}  // namespace promtest
