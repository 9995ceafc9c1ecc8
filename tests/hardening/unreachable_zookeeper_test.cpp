// A ZooKeeper address that never answers at all: a host that silently drops
// connection attempts, and a name whose lookup never gets an answer. Every
// scrape ends within the one exchange's limit with zookeeper_up 0, /healthz
// answers meanwhile, and 200 overlapping scrapes leave the service's thread
// count bounded (lookups run on a bounded set of threads of their own).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/asio/host_lookup.h"
#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/proc_stats.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
// The one "mntr" exchange's five seconds, with room for a busy machine; a
// scrape that waited for the system's own connect or lookup time-outs would
// take from ten seconds to minutes.
constexpr auto kLimit = 7s;

// A name server on 127.0.0.1:53 of the sandbox's own network that takes
// every query and never answers, put in /etc/resolv.conf of the sandbox's
// own mount namespace.
class SilentResolver {
 public:
  SilentResolver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      error_ = std::string("bind 127.0.0.1:53: ") + std::strerror(errno);
      return;
    }
    const std::string conf = ::testing::TempDir() + "silent_resolv.conf";
    if (!testsupport::WriteFile(conf, "nameserver 127.0.0.1\n")) {
      error_ = "cannot write " + conf;
    } else if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("bind-mount /etc/resolv.conf: ") + std::strerror(errno);
    }
  }
  ~SilentResolver() { ::close(fd_); }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

struct Case {
  const char* name;
  bool silent_name;  // the address is a name that only DNS could resolve
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UnreachableZookeeperTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_EQ(testsupport::EnterSandbox(), ""); }
};

// One scrape of /metrics on a fresh connection: whether it showed
// zookeeper_up 0, and how long it took.
struct Scrape {
  bool up_zero = false;
  Clock::duration took{};
};

Scrape ScrapeOnce() {
  const auto start = Clock::now();
  auto r = http::testing::Get(8080, "/metrics");
  Scrape s;
  s.took = Clock::now() - start;
  s.up_zero = r && r->status == 200 && r->body.find("\nzookeeper_up 0\n") != std::string::npos;
  return s;
}

TEST_P(UnreachableZookeeperTest, EveryScrapeEndsWithinTheLimitAndTheThreadsStayBounded) {
  const Case& c = GetParam();
  testsupport::SilentPort silent_port;
  std::unique_ptr<SilentResolver> resolver;
  if (c.silent_name) {
    resolver = std::make_unique<SilentResolver>();
    ASSERT_EQ(resolver->error(), "");
    zktest::WriteZookeeperAddress("zookeeper.quorumscope.test:2181");
  } else {
    zktest::WriteZookeeperAddress(silent_port.address());
  }

  zktest::Service service;
  ASSERT_TRUE(service.ok()) << service.Stderr();
  const int baseline_threads = testsupport::ReadProcStats(service.pid()).threads;

  // One scrape, with /healthz answering while it waits.
  Scrape first;
  std::thread scraper([&] { first = ScrapeOnce(); });
  std::this_thread::sleep_for(1s);
  auto health = http::testing::Get(8080, "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, kHealthz);
  scraper.join();
  EXPECT_TRUE(first.up_zero);
  EXPECT_LT(first.took, kLimit);

  // 200 at once.
  constexpr int kScrapes = 200;
  std::vector<Scrape> scrapes(kScrapes);
  std::atomic<int> peak_threads{0};
  std::atomic<bool> scraping{true};
  std::thread watcher([&] {
    while (scraping) {
      peak_threads = std::max(peak_threads.load(), testsupport::ReadProcStats(service.pid()).threads);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < kScrapes; i++) clients.emplace_back([&, i] { scrapes[i] = ScrapeOnce(); });
  for (auto& t : clients) t.join();
  scraping = false;
  watcher.join();

  int up_zero = 0;
  Clock::duration longest{};
  for (const auto& s : scrapes) {
    up_zero += s.up_zero;
    longest = std::max(longest, s.took);
  }
  EXPECT_EQ(up_zero, kScrapes);
  EXPECT_LT(longest, kLimit);
  EXPECT_LE(peak_threads, baseline_threads + asiox::HostLookups::kMaxThreads)
      << "baseline " << baseline_threads;
  EXPECT_TRUE(http::testing::Get(8080, "/healthz"));
}

INSTANTIATE_TEST_SUITE_P(Addresses, UnreachableZookeeperTest,
                         ::testing::Values(Case{"host_dropping_connects", false}, Case{"name_never_resolved", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
