/*
 * Runs the service as a child process, fetches its pages over HTTP and turns the text into maps
 * that tests compare. Scrape and Probe both go through Fetch to ParseExposition, and Value
 * converts a sample to a number only when asked. For logs, a test takes LogSize before an action
 * and passes it to LogLinesSince afterwards.
 */
#include "tests/zookeeper/service_under_test.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <charconv>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"

namespace zktest {

std::set<std::string> Exposition::Families() const {
  std::set<std::string> out;
  for (const auto& [name, type] : types) out.insert(name);
  return out;
}

double Exposition::Value(const std::string& sample) const {
  auto it = samples.find(sample);
  if (it == samples.end()) {
    ADD_FAILURE() << "no sample " << sample;
    return -1;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  // Parsing must consume the whole text: "12ms" stops after 12 and fails, as do an empty value and
  // "+Inf", whose plus sign from_chars rejects.
  if (ec != std::errc() || end != it->second.data() + it->second.size()) {
    ADD_FAILURE() << sample << " has no number: " << it->second;
    return -1;
  }
  return value;
}

Exposition ParseExposition(const std::string& text) {
  Exposition e;
  for (const auto& line : testsupport::Lines(text)) {
    if (line.empty()) continue;
    for (auto [prefix, sink] : {std::pair{"# TYPE ", &e.types}, std::pair{"# HELP ", &e.helps}}) {
      if (line.starts_with(prefix)) {
        // Both prefixes are 7 characters long. In "# TYPE zookeeper_up gauge" the next space is at
        // 19, giving the 12-character name and "gauge".
        size_t name_end = line.find(' ', 7);
        (*sink)[line.substr(7, name_end - 7)] = name_end == std::string::npos ? "" : line.substr(name_end + 1);
      }
    }
    if (line[0] == '#') continue;
    // Splitting at the last space keeps spaces inside label values in the sample name. A repeated
    // name keeps its last value.
    size_t split = line.rfind(' ');
    e.samples[line.substr(0, split)] = split == std::string::npos ? "" : line.substr(split + 1);
  }
  return e;
}

const std::map<std::string, std::string>& ServedFamilies() {
  static const std::map<std::string, std::string> families = {
      {"zookeeper_up", "gauge"},
      {"zookeeper_avg_latency", "gauge"},
      {"zookeeper_max_latency", "gauge"},
      {"zookeeper_min_latency", "gauge"},
      {"zookeeper_packets_received", "counter"},
      {"zookeeper_packets_sent", "counter"},
      {"zookeeper_num_alive_connections", "gauge"},
      {"zookeeper_outstanding_requests", "gauge"},
      {"zookeeper_server_state", "untyped"},
      {"zookeeper_znode_count", "gauge"},
      {"zookeeper_watch_count", "gauge"},
      {"zookeeper_ephemerals_count", "gauge"},
      {"zookeeper_approximate_data_size", "gauge"},
      {"zookeeper_open_file_descriptor_count", "gauge"},
      {"zookeeper_max_file_descriptor_count", "counter"},
      {"zookeeper_followers", "gauge"},
      {"zookeeper_synced_followers", "gauge"},
      {"zookeeper_pending_syncs", "gauge"},
  };
  return families;
}

void WriteZookeeperAddress(const std::string& address) {
  // A failed ASSERT returns only from this helper; the calling test runs on.
  ASSERT_TRUE(testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + address + "\n"));
}

size_t LogSize() { return testsupport::ReadFile(kServiceLog).size(); }

std::vector<std::string> LogLinesSince(size_t offset) {
  std::string log = testsupport::ReadFile(kServiceLog);
  // substr throws when the offset lies past the end, so a log shorter than `offset` yields empty
  // text instead.
  return testsupport::Lines(offset < log.size() ? log.substr(offset) : "");
}

Service::Service(std::vector<std::string> args)
    : process_(std::make_unique<testsupport::Process>(QS_BINARY, std::move(args))) {
  ok_ = http::testing::WaitForListener(8080);
}

Service::~Service() {
  process_->Signal(SIGTERM);
  // Waiting here means the process has ended before a later Service needs port 8080.
  auto status = process_->Wait();
  EXPECT_EQ(status.code, 0) << process_->Stderr();
}

Exposition Service::Scrape() { return Fetch("/metrics"); }

Exposition Service::Probe(const std::string& target) { return Fetch("/probe?target=" + target); }

Exposition Service::Fetch(const std::string& path) {
  auto r = http::testing::Get(8080, path);
  if (!r) {
    ADD_FAILURE() << "no answer to GET " << path << "; standard error:\n" << process_->Stderr();
    return {};
  }
  // A status other than 200 fails the test, yet the body is still parsed and returned.
  EXPECT_EQ(r->status, 200) << path << ": " << r->body;
  return ParseExposition(r->body);
}

}  // namespace zktest
