// Clients that vanish in the middle of a request or of its answer, and
// clients that pipeline: the service neither crashes nor keeps a descriptor
// of theirs, answers everyone else correctly meanwhile, and answers
// pipelined requests in order.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "platform/http/test_client.h"
#include "tests/support/fake_zookeeper.h"
#include "tests/support/http_load.h"
#include "tests/support/namespace_sandbox.h"
#include "tests/support/proc_stats.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using testsupport::ZkAnswer;

const char* kHealthz = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";

// A connection whose end is chosen by the test: a close (FIN), or a reset
// (RST, by a zero linger time).
class Client : public RawClient {
 public:
  Client() : RawClient(8080) {}
  void Vanish(bool reset) {
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    Close();
  }
  // Reads what has arrived so far, up to `bytes`.
  void ReadSome(size_t bytes) {
    std::string buf(bytes, '\0');
    ::recv(fd(), buf.data(), bytes, MSG_DONTWAIT);
  }
};

class ClientFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::EnterSandbox(), "");
    zk_ = std::make_unique<testsupport::FakeZookeeper>();
    // Each scrape waits about a second for ZooKeeper, so that a client can
    // vanish while its answer is being made.
    zk_->Answer("mntr", {ZkAnswer::Kind::kDrip, "zk_server_state\tleader\nzk_znode_count\t7\n", 25ms});
    zk_->Answer("srst", ZkAnswer::Reply("Server stats reset.\n"));
    zktest::WriteZookeeperAddress(zk_->address());
    service_ = std::make_unique<zktest::Service>();
    ASSERT_TRUE(service_->ok()) << service_->Stderr();
    ASSERT_TRUE(http::testing::Get(8080, "/healthz"));
    baseline_fds_ = testsupport::SettledFdCount(service_->pid());
  }

  std::unique_ptr<testsupport::FakeZookeeper> zk_;  // made in the sandbox
  std::unique_ptr<zktest::Service> service_;
  int baseline_fds_ = -1;
};

TEST_F(ClientFaultTest, ClientsThatVanishLeaveNothingBehind) {
  testsupport::HttpLoad load(8080, {{"/healthz", 200, kHealthz}, {"/metrics", 200, "\nzookeeper_up 1\n"}, {"/", 200, ""}},
                             {.fresh_clients = 2, .keep_alive_clients = 2});
  const std::string many_icons = [] {
    std::string s;
    for (int i = 0; i < 1500; i++) s += "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n";
    return s;
  }();
  struct Case {
    const char* name;
    std::string sent;
    int receive_buffer;  // bytes; 0 for the system's default
    std::chrono::milliseconds before_vanishing;
  } cases[] = {
      {"half a request line", "GET /heal", 0, 0ms},
      {"half the headers", "GET /healthz HTTP/1.1\r\nHost: loc", 0, 0ms},
      {"half a body", "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789", 0, 0ms},
      {"a scrape waiting for ZooKeeper", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 0, 300ms},
      {"pipelined scrapes", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 0, 1500ms},
      // The answers fill both socket buffers: the service is in the middle of a write.
      {"answers it does not read", many_icons, 4096, 500ms},
  };
  for (bool reset : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", closed"));
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < 20; i++) {
        auto client = std::make_unique<Client>();
        if (c.receive_buffer) {
          ::setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &c.receive_buffer, sizeof c.receive_buffer);
        }
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(client->Send(c.sent));
        clients.push_back(std::move(client));
      }
      std::this_thread::sleep_for(c.before_vanishing);
      for (auto& client : clients) {
        client->ReadSome(100);
        client->Vanish(reset);
      }
    }
  }
  // Everyone else got right answers meanwhile.
  ASSERT_TRUE(load.WaitForAnswers(load.answered() + 10, 10s));
  load.Stop();
  EXPECT_EQ(load.failed(), 0) << testsupport::Describe(load.failures());
  // The scrapes of vanished clients end with ZooKeeper's answer; then every
  // descriptor of theirs is gone.
  EXPECT_EQ(testsupport::WaitForFdCount(service_->pid(), baseline_fds_, 10s), baseline_fds_);
  auto r = http::testing::Get(8080, "/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kHealthz);
}

TEST_F(ClientFaultTest, AnswersPipelinedRequestsInOrder) {
  struct Step {
    const char* request;
    bool head;
    int status;
    std::string body;  // "*": not compared
  } steps[] = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", false, 200, kHealthz},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 200, "*"},
      {"HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n", true, 200, ""},
      {"GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n", false, 404, "404 page not found\n"},
      {"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", false, 200, kHealthz},
      {"GET //healthz HTTP/1.1\r\nHost: x\r\n\r\n", false, 301, "*"},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n", false, 200, "*"},
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", false, 200, "*"},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, 200, kHealthz},
  };
  // Several pipelining clients at once, each sending all its requests in one go.
  std::vector<std::thread> clients;
  std::mutex mu;
  std::vector<std::string> faults;
  for (int i = 0; i < 4; i++) {
    clients.emplace_back([&, i] {
      auto fault = [&](std::string what) {
        std::lock_guard lock(mu);
        faults.push_back("client " + std::to_string(i) + ": " + what);
      };
      RawClient client(8080);
      std::string all;
      for (const auto& s : steps) all += s.request;
      if (!client.Send(all)) return fault("send failed");
      for (size_t n = 0; n < std::size(steps); n++) {
        auto r = client.Read(steps[n].head, 15s);
        if (!r) return fault("no answer to request " + std::to_string(n));
        if (r->status != steps[n].status) fault("request " + std::to_string(n) + ": status " + std::to_string(r->status));
        if (steps[n].body != "*" && r->body != steps[n].body) fault("request " + std::to_string(n) + ": body " + r->body);
        if (n == 1 && r->body.find("\nzookeeper_up 1\n") == std::string::npos) fault("scrape without up 1: " + r->body);
        if (n == 6 && r->headers["content-encoding"] != "gzip") fault("scrape not gzipped");
      }
      if (!client.WaitClosed(5s)) fault("connection not closed after Connection: close");
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_TRUE(faults.empty()) << testsupport::Describe(faults);
  EXPECT_EQ(testsupport::WaitForFdCount(service_->pid(), baseline_fds_, 5s), baseline_fds_);
}

}  // namespace
