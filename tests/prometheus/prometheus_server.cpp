/*
 * Runs a Prometheus process for a test and reads its answers through the web API. The constructor
 * makes a folder, picks a port, writes the configuration and starts the process; a step that fails
 * before the start leaves process_ null, which WaitReady reports as false. Scalar builds on Query,
 * Query on Api and Api on Get10, and a failure travels up that chain as nullopt. Wait for
 * WaitReady before asking anything.
 */
#include "tests/prometheus/prometheus_server.h"

#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/zookeeper/real_zookeeper.h"

namespace promtest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPrometheus = "/usr/bin/prometheus";

// Single quotes keep YAML from reading a meaning into the text, which must itself hold no single
// quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ConfigText(const PrometheusServer::Options& o) {
  std::string c =
      "global:\n"
      "  scrape_interval: 1s\n"
      "  scrape_timeout: 1s\n"
      "  evaluation_interval: 1s\n";
  if (!o.rule_files.empty()) {
    c += "rule_files:\n";
    for (const auto& f : o.rule_files) c += "  - " + Quoted(f) + "\n";
  }
  c += "scrape_configs:\n  - job_name: " + Quoted(o.job) + "\n    static_configs:\n      - targets:\n";
  for (const auto& t : o.targets) c += "          - " + Quoted(t) + "\n";
  // Appended last and unchanged, so that lines indented by four blanks become keys of the job just
  // written.
  c += o.job_keys;
  return c;
}

// One request in HTTP/1.0, so that Prometheus answers without chunks and
// closes: the body is then whatever comes before the close.
std::optional<http::testing::RawResponse> Get10(uint16_t port, const std::string& target) {
  http::testing::RawClient c(port);
  if (!c.connected() || !c.Send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return std::nullopt;
  return c.Read(false, 10s);
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index before
  // the digits. '{' is 0x7B, so it becomes "%7B"; a UTF-8 character is encoded byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

PrometheusServer::PrometheusServer(const Options& options) {
  // mkdtemp writes the final name into this array. dir_ is set only on success, so the destructor
  // removes nothing that was not made here.
  char tmpl[] = "/tmp/quorumscope-prometheus.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  auto ports = zktest::FreeLoopbackPorts(1);
  if (ports.empty()) return;
  port_ = ports[0];
  const std::string config = dir_ + "/prometheus.yml";
  if (!testsupport::WriteFile(config, ConfigText(options))) return;

  // setpriv replaces itself with Prometheus, so process_ signals and reads the log of Prometheus
  // itself. The "--" ends setpriv's own options.
  std::vector<std::string> args = {
      // Dies with the test process, whatever ends it.
      "--pdeathsig", "KILL", "--", kPrometheus,
      "--config.file=" + config,
      "--storage.tsdb.path=" + dir_ + "/data",
      "--web.listen-address=127.0.0.1:" + std::to_string(port_),
      "--log.level=info",
  };
  for (const auto& f : options.features) args.push_back("--enable-feature=" + f);
  process_ = std::make_unique<testsupport::Process>("/usr/bin/setpriv", args);
}

PrometheusServer::~PrometheusServer() {
  if (process_) {
    // The process ends before its folder is removed, or it could still be writing there.
    process_->Signal(SIGTERM);
    process_->Wait(10s);  // killed past the deadline
    process_.reset();
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PrometheusServer::Log() {
  std::string out = "--- Prometheus in " + dir_ + " on 127.0.0.1:" + std::to_string(port_) + "\n";
  out += "--- prometheus.yml:\n" + testsupport::ReadFile(dir_ + "/prometheus.yml");
  if (process_) out += "--- its log:\n" + process_->Stderr();
  return out;
}

bool PrometheusServer::WaitReady(std::chrono::seconds timeout) {
  if (!process_) return false;
  return WaitUntil(
      [&] {
        auto r = Get10(port_, "/-/ready");
        return r && r->status == 200;
      },
      timeout);
}

std::optional<Json> PrometheusServer::Api(const std::string& path_and_query, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  auto r = Get10(port_, path_and_query);
  if (!r) {
    *error = "no answer to " + path_and_query;
    return std::nullopt;
  }
  // Without exceptions a bad body yields a discarded value. The object check matters too, because
  // value() below throws on other types.
  Json body = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    *error = path_and_query + ": status " + std::to_string(r->status) + ", not JSON: " + r->body;
    return std::nullopt;
  }
  if (body.value("status", "") != "success" || !body.contains("data")) {
    *error = path_and_query + ": " + body.dump();
    return std::nullopt;
  }
  return body["data"];
}

std::optional<Json> PrometheusServer::Query(const std::string& expr, std::string* error) {
  auto data = Api("/api/v1/query?query=" + UrlEncode(expr), error);
  if (!data || !data->contains("result")) return std::nullopt;
  return (*data)["result"];
}

std::optional<double> PrometheusServer::Scalar(const std::string& expr) {
  auto result = Query(expr);
  // No series gives nullopt, not 0, so waiting for the value 0 is not met by an absent metric.
  if (!result || !result->is_array() || result->size() != 1) return std::nullopt;
  // A missing "value" key reads as null and fails the next check. A sample such as [12.5, "1"]
  // gives 1.0.
  const Json& value = (*result)[0]["value"];  // [time, "text"]
  if (!value.is_array() || value.size() != 2 || !value[1].is_string()) return std::nullopt;
  return std::strtod(value[1].get<std::string>().c_str(), nullptr);
}

bool PrometheusServer::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The deadline is checked only after a failed call: `done` runs at least once, even with a
    // zero timeout, and a slow call can overrun it.
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace promtest
