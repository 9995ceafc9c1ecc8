// Many overlapping scrapes: COUNT scrapes of /metrics sent at once on as
// many connections, while a fake ZooKeeper (bench/delayed_zookeeper.h) holds
// every "mntr" for DELAY_MS before answering, so that all of them are in
// flight together. It checks every answer (200, zookeeper_up 1, the eighteen
// families), samples the service's thread count (/proc/PID/status) before,
// during and after, and prints rows for bench/scrape.sh: the wall time for
// all of them, the answers that were right, the thread counts, and the
// service's open descriptors at the peak.
//
//   scrape_overlap [--probe] [COUNT [DELAY_MS [SERVICE_NOFILE]]]   (1000, 2000, 0)
//
// With --probe the requests are GET /probe?target=ZOOKEEPER, the fake
// ZooKeeper the one target that probe_targets allows.
//
// The open-file limit of this program is raised to what COUNT needs; the
// service starts with the same limit, or SERVICE_NOFILE when not 0 (to see
// how it copes with a lower one). Runs in a sandbox of its own (network and
// mount namespaces; needs root): everything listens on its loopback only.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/delayed_zookeeper.h"
#include "bench/proc_stats.h"
#include "bench/scrape_check.h"
#include "bench/service_process.h"
#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Failure;
using namespace std::chrono_literals;

constexpr auto kSampleEvery = 50ms;

// One scrape in flight on a connection of its own.
struct Scrape {
  int fd = -1;
  std::string in;
  bool done = false;
  std::string wrong;  // empty when the answer was right
  Clock::time_point finished;
};

// Raises this process's open-file limit to at least `need`; the limit set.
rlim_t RaiseOpenFiles(rlim_t need) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= need && lim.rlim_cur != RLIM_INFINITY) return lim.rlim_cur;
  rlim_t want = std::max<rlim_t>(need, lim.rlim_max == RLIM_INFINITY ? need : lim.rlim_max);
  rlimit raised{want, std::max(want, lim.rlim_max)};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    throw Failure("cannot raise the open-file limit to " + std::to_string(need) + ": " + std::strerror(errno) +
                  " (run as root, or raise it with ulimit -n)");
  }
  return want;
}

int ConnectToService(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    throw Failure(std::string("connect to the service: ") + std::strerror(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The answer in `in` once it is whole: nullopt while bytes are missing.
std::optional<http::testing::RawResponse> WholeAnswer(const std::string& in) {
  size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  http::testing::RawResponse r;
  r.status_line = in.substr(0, in.find("\r\n"));
  if (r.status_line.size() >= 12) r.status = std::atoi(r.status_line.c_str() + 9);
  std::string head = in.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = head.find("\r\ncontent-length:");
  if (cl == std::string::npos) {
    r.body = "(no Content-Length) " + in.substr(0, 200);
    r.status = -1;
    return r;
  }
  if (size_t ce = head.find("\r\ncontent-encoding:"); ce != std::string::npos) {
    size_t from = head.find_first_not_of(' ', ce + 19);
    r.headers["content-encoding"] = head.substr(from, head.find("\r\n", from) - from);
  }
  size_t length = std::strtoull(head.c_str() + cl + 17, nullptr, 10);
  if (in.size() < head_end + 4 + length) return std::nullopt;
  r.body = in.substr(head_end + 4, length);
  return r;
}

std::string Seconds(double s) { return bench::Fixed(s, 3) + " s"; }

void Measure(int argc, char** argv) {
  const bool probe = argc > 1 && std::string(argv[1]) == "--probe";
  if (probe) {
    argv++;
    argc--;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
  const long service_nofile = argc > 3 ? std::atol(argv[3]) : 0;
  if (argc > 4 || count < 1 || count > 20000 || delay_ms < 0 || delay_ms > 4000 || service_nofile < 0) {
    throw Failure("usage: scrape_overlap [--probe] [COUNT (1..20000) [DELAY_MS (0..4000) [SERVICE_NOFILE]]]");
  }
  // This program holds each client connection, and the fake ZooKeeper's end
  // of each of the service's connections to it.
  const rlim_t own_limit = RaiseOpenFiles(static_cast<rlim_t>(3 * count + 256));

  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);
  bench::DelayedZookeeper zookeeper(testsupport::ZookeeperFixture("standalone"), std::chrono::milliseconds(delay_ms));
  std::string config = "zookeeper_uri: " + zookeeper.address() + "\n";
  if (probe) config += "probe_targets:\n  - " + zookeeper.address() + "\n";
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", config)) {
    throw Failure("cannot write /etc/orvan-exporter/quorumscope.yaml");
  }
  bench::ServiceProcess service(static_cast<rlim_t>(service_nofile));
  const pid_t pid = service.pid();
  const long service_limit = bench::OpenFileLimit(pid);
  const int threads_start = bench::ThreadCount(pid);
  {
    http::testing::RawClient warmup(service.port());
    if (!warmup.connected()) throw Failure("cannot connect to the service");
    bench::ScrapeOnce(warmup, true);  // also starts what the first scrape starts
  }
  std::this_thread::sleep_for(200ms);
  const int threads_before = bench::ThreadCount(pid);
  const int fds_before = bench::OpenDescriptors(pid);
  const int64_t rss_before = bench::ResidentKiB(pid);

  bench::Say(std::to_string(count) + (probe ? " probes" : " scrapes") + " at once, ZooKeeper answering after " + std::to_string(delay_ms) + " ms");
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) throw Failure("epoll_create1 failed");
  std::vector<Scrape> scrapes(static_cast<size_t>(count));
  struct Cleanup {
    int epoll_fd;
    std::vector<Scrape>& scrapes;
    ~Cleanup() {
      for (auto& s : scrapes) {
        if (s.fd >= 0) ::close(s.fd);
      }
      ::close(epoll_fd);
    }
  } cleanup{epoll_fd, scrapes};

  const std::string request = bench::ScrapeRequest(probe ? "/probe?target=" + zookeeper.address() : "/metrics");
  const auto start = Clock::now();
  for (size_t i = 0; i < scrapes.size(); i++) {
    bench::ThrowIfStopped();
    scrapes[i].fd = ConnectToService(service.port());
    epoll_event ev{EPOLLIN, {.u64 = i}};
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, scrapes[i].fd, &ev);
  }
  const double connect_time = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& s : scrapes) {
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      s.done = true;
      s.wrong = "sending the request failed";
      s.finished = Clock::now();
    }
  }

  // Read the answers as they come, sampling the service meanwhile.
  int threads_min = threads_before, threads_max = threads_before, fds_max = fds_before;
  int zookeeper_most = 0;
  const auto deadline = start + std::chrono::milliseconds(delay_ms) + 60s;
  auto next_sample = Clock::now();
  int left = static_cast<int>(std::count_if(scrapes.begin(), scrapes.end(), [](const Scrape& s) { return !s.done; }));
  epoll_event events[256];
  while (left > 0) {
    bench::ThrowIfStopped();
    if (Clock::now() > deadline) break;
    if (Clock::now() >= next_sample) {
      const int threads = bench::ThreadCount(pid);
      threads_min = std::min(threads_min, threads);
      threads_max = std::max(threads_max, threads);
      fds_max = std::max(fds_max, bench::OpenDescriptors(pid));
      zookeeper_most = std::max(zookeeper_most, zookeeper.open());
      next_sample = Clock::now() + kSampleEvery;
    }
    int n = ::epoll_wait(epoll_fd, events, 256, static_cast<int>(kSampleEvery.count()));
    for (int e = 0; e < n; e++) {
      Scrape& s = scrapes[events[e].data.u64];
      char buf[16384];
      ssize_t got;
      while ((got = ::recv(s.fd, buf, sizeof buf, 0)) > 0) s.in.append(buf, static_cast<size_t>(got));
      const bool more_to_come = got < 0 && (errno == EAGAIN || errno == EINTR);
      auto answer = WholeAnswer(s.in);
      if (!answer && more_to_come) continue;
      s.done = true;
      s.finished = Clock::now();
      s.wrong = !answer ? "the connection ended before a whole answer (" + std::to_string(s.in.size()) + " bytes)"
                        : bench::CheckScrape(*answer);
      ::close(s.fd);
      s.fd = -1;
      left--;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  // After: wait until the service has let go of every connection.
  const auto settle = Clock::now() + 10s;
  while (Clock::now() < settle && (zookeeper.open() > 0 || bench::OpenDescriptors(pid) > fds_before)) {
    bench::ThrowIfStopped();
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  const int threads_after = bench::ThreadCount(pid);
  const int fds_after = bench::OpenDescriptors(pid);
  const int64_t rss_peak = bench::PeakResidentKiB(pid);
  const int64_t rss_after = bench::ResidentKiB(pid);
  service.Stop();

  int right = 0;
  std::vector<double> times;
  std::string first_wrong;
  for (const auto& s : scrapes) {
    if (!s.done) {
      if (first_wrong.empty()) first_wrong = "no whole answer within " + Seconds(wall);
      continue;
    }
    times.push_back(std::chrono::duration<double>(s.finished - start).count());
    if (s.wrong.empty()) {
      right++;
    } else if (first_wrong.empty()) {
      first_wrong = s.wrong;
    }
  }
  if (!first_wrong.empty()) bench::Say("a wrong answer: " + first_wrong.substr(0, 500));
  const std::string all = std::to_string(count);
  const std::string what = probe ? "probes" : "scrapes";
  bench::Row("overlapping " + what + " answered right", std::to_string(right) + " / " + all, "all",
             right == count ? "met" : "missed: " + first_wrong.substr(0, first_wrong.find('\n')));
  bench::Row("wall time for all " + all + " " + what, left > 0 ? "not all done" : Seconds(wall), "",
             "mntr answered after " + Seconds(delay_ms / 1e3) + " (the floor); connects took " + Seconds(connect_time));
  if (!times.empty()) {
    bench::Row("  time to an answer, median / max",
               Seconds(bench::Median(times)) + " / " + Seconds(*std::max_element(times.begin(), times.end())), "",
               "from the first connect");
  }
  const bool unchanged = threads_min == threads_before && threads_max == threads_before && threads_after == threads_before;
  bench::Row("service threads before / during / after",
             std::to_string(threads_before) + " / " +
                 (threads_min == threads_max ? std::to_string(threads_min)
                                             : std::to_string(threads_min) + "-" + std::to_string(threads_max)) +
                 " / " + std::to_string(threads_after),
             "unchanged",
             std::string(unchanged ? "met" : "missed") + "; at start, before the first scrape: " +
                 std::to_string(threads_start));
  bench::Row("service descriptors before / most / after",
             std::to_string(fds_before) + " / " + std::to_string(fds_max) + " / " + std::to_string(fds_after), "",
             "its open-file limit " + (service_limit < 0 ? std::string("unlimited") : std::to_string(service_limit)) +
                 " (this program's " + std::to_string(own_limit) + "); ZooKeeper connections at once: " +
                 std::to_string(std::max(zookeeper_most, zookeeper.most_open())));
  const auto mib = [](int64_t kib) { return bench::Fixed(static_cast<double>(kib) / 1024, 1) + " MiB"; };
  bench::Row("service peak resident size", mib(rss_peak), probe ? "" : "<= 20 MiB",
             (probe || rss_peak > 20 * 1024 ? std::string(probe ? "" : "missed; ") : std::string("met; ")) + "before " +
                 mib(rss_before) + ", after " + mib(rss_after) + "; " +
                 bench::Fixed(static_cast<double>(rss_peak - rss_before) / count, 1) + " KiB per " +
                 (probe ? "probe" : "scrape") + " in flight");
  if (right == 0) throw Failure("no scrape was answered right: " + first_wrong);
}

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmark("scrape_overlap", Measure, argc, argv); }
