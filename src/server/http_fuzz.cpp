// Fuzz target: any bytes as what a client sends on one connection to the
// running service, with its real listener, parser, router, middleware and
// handlers, and a stand-in collector in place of ZooKeeper. The service must
// answer or close, never crash or hang, answer with well-formed status lines,
// and redirect only to paths on itself.
//
// The service listens on 127.0.0.1 with a port of the system's choice and logs
// to a temporary folder; it runs until the process ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "src/config/command_line.h"
#include "src/logger/logger.h"
#include "src/main/run.h"

namespace {

// Announces nothing, so the registry checks only its samples.
class StandInCollector : public prom::Collector {
 public:
  void Describe(prom::DescSink&) override {}
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override {
    sink.Add(prom::MustNewConstMetric(up_, prom::MetricType::kGauge, 1));
    sink.Add(prom::MustNewConstMetric(state_, prom::MetricType::kUntyped, 1, {"standalone"}));
    co_return;
  }

 private:
  prom::Desc up_{"zookeeper_up", "up", {}};
  prom::Desc state_{"zookeeper_server_state", "state", {"state"}};
};

void Fail(const char* what, std::string_view answer) {
  std::fprintf(stderr, "http_fuzz: %s; the answer began:\n%.*s\n", what,
               static_cast<int>(std::min<size_t>(answer.size(), 2000)), answer.data());
  std::abort();
}

uint16_t StartService() {
  char dir_template[] = "/tmp/quorumscope-http-fuzz.XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) Fail("no temporary folder", "");
  const std::string config = std::string(dir) + "/config.yaml";
  FILE* f = std::fopen(config.c_str(), "w");
  if (!f) Fail("cannot write the configuration", config);
  std::fprintf(f, "address: 127.0.0.1\nport: 0\nlog:\n  level: warn\n  log_path: %s/exporter.log\n", dir);
  std::fclose(f);
  config::Options options;
  options.config_path = config;
  auto set_up = entry::SetUp("quorumscope", "1.0.0", options, [](const metrics::CollectorOptions&) {
    return core::Result<std::shared_ptr<prom::Collector>>(std::make_shared<StandInCollector>());
  });
  if (!set_up) Fail("set-up failed", set_up.error().message());
  // Lives until the process ends; the fuzzer's exit must not wait for it.
  server::Server* s = std::move(set_up).value().release()->server.get();
  std::thread([s] { (void)s->Run(); }).detach();
  for (int i = 0; i < 1000 && s->port() == 0; i++) ::usleep(5000);
  if (s->port() == 0) Fail("the service did not listen", "");
  std::atexit([] { std::_Exit(0); });
  return s->port();
}

// Checks every answer's status line, and every Location header.
void CheckAnswers(std::string_view out) {
  if (!out.empty() && !out.starts_with("HTTP/1.1 ") && !out.starts_with("HTTP/1.0 ")) Fail("no status line", out);
  if (out.size() >= 12) {
    int status = std::atoi(std::string(out.substr(9, 3)).c_str());
    if (status < 100 || status > 599) Fail("a bad status", out);
  }
  for (size_t at = out.find("\r\nLocation: "); at != std::string_view::npos;
       at = out.find("\r\nLocation: ", at + 1)) {
    std::string_view location = out.substr(at + 12);
    if (!location.starts_with("/") || location.starts_with("//") || location.starts_with("/\\")) {
      Fail("a redirect off this server", out);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t port = StartService();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) Fail("no socket", std::strerror(errno));
  // libFuzzer's timer signal interrupts system calls: a connect goes on in the
  // background (a SYN that met a TIME_WAIT of an earlier run waits a second for
  // its retry), and the other calls are repeated.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINTR) Fail("cannot connect", std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
    int err = ETIMEDOUT;
    socklen_t len = sizeof err;
    if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) Fail("cannot connect", std::strerror(err));
  }
  // The server reads while it answers, so this never blocks for long; it may
  // close early (an oversized body), which is fine.
  for (size_t sent = 0; sent < size;) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) Fail("no end of the answer within 10 s", out);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, or reset after an early close
    if (out.size() < (1u << 20)) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  CheckAnswers(out);
  return 0;
}
