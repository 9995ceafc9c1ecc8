/*
 * Tests the server end to end over real loopback sockets. RunningServer starts an event loop and a
 * server on a free port, with ListenAndServe on a thread of its own, and stops both when the
 * test's scope ends. Most tests pair it with the Echo handler and a RawClient that sends
 * hand-written bytes, then check the parsed answer and whether the connection stays open. Others
 * compare raw answer bytes, time Shutdown against idle, unfinished and slow requests, or check the
 * error texts for an address that cannot be used.
 */
#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <future>
#include <regex>
#include <thread>

#include "platform/asio/event_loop.h"
#include "platform/http/test_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// A server on 127.0.0.1 with a free port, serving on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(Handler handler, std::string address = "127.0.0.1:0")
      : server_(loop_.contexts(), std::move(address), std::move(handler)) {
    loop_.Start();
    served_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    // Polls for up to 500 times 2 ms, about one second, until the bound port is known. If
    // listening fails the port stays 0 and the test goes on to fail by itself.
    for (int i = 0; i < 500 && server_.port() == 0; i++) std::this_thread::sleep_for(2ms);
  }
  ~RunningServer() {
    (void)server_.Shutdown(std::chrono::steady_clock::now() + 1s);  // the tests look at what was served
    // Served() takes the future's value and leaves it invalid, so a test that called it has
    // nothing to wait for here.
    if (served_.valid()) served_.wait();
  }
  Server& server() { return server_; }
  uint16_t port() { return server_.port(); }
  // Blocks until ListenAndServe returns; can be called once per server.
  core::Error Served() { return served_.get(); }

 private:
  // Declared before server_, so the loop exists before the server that uses its contexts and is
  // destroyed after it.
  asiox::EventLoop loop_{2};
  Server server_;
  std::future<core::Error> served_;
};

// Answers with method, target and body joined by spaces, so a request without a body gives a
// trailing space, as in "GET /a ".
Handler Echo() {
  return [](Request req) -> boost::asio::awaitable<Response> {
    Response r;
    r.Set("Content-Type", "text/plain");
    r.body = req.method + " " + req.target + " " + req.body;
    co_return r;
  };
}

TEST(HttpServerTest, ServesKeepAliveAndPipelinedRequests) {
  RunningServer s(Echo());
  RawClient c(s.port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a ");
  EXPECT_FALSE(r1->headers["date"].empty());
  // Two requests in one write, answered in order on the same connection.
  ASSERT_TRUE(c.Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyzGET /c?q=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r2 = c.Read();
  auto r3 = c.Read();
  ASSERT_TRUE(r2 && r3);
  // Content-Length 3 ends the first body after "xyz"; the GET that follows directly must be read
  // as a new request.
  EXPECT_EQ(r2->body, "POST /b xyz");
  EXPECT_EQ(r3->body, "GET /c?q=1 ");
}

TEST(HttpServerTest, AnswersHeadWithoutBody) {
  RunningServer s(Echo());
  RawClient c(s.port());
  ASSERT_TRUE(c.Send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.Read(/*head=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers["content-length"], "8");  // "HEAD /x "
  // The next answer starts right away: no body bytes were sent for HEAD.
  ASSERT_TRUE(c.Send("GET /y HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto next = c.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /y ");
}

// The exact bytes of one answer on a fresh connection, the Date value
// replaced by "D".
std::string AnswerBytes(uint16_t port, std::string_view request, bool head = false) {
  int fd = testing::Connect(port);
  if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "no connection";
  }
  std::string raw;
  char buf[4096];
  for (;;) {
    auto end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::smatch m;
      std::string header = raw.substr(0, end);
      // An answer to HEAD announces a length but carries no body, so its length counts as 0;
      // waiting for those bytes would block in recv.
      size_t body = !head && std::regex_search(header, m, std::regex("Content-Length: (\\d+)")) ? std::stoul(m[1]) : 0;
      // Complete once the header, its 4-byte blank-line mark and the body are there, for example 7
      // more bytes for "GET /a ".
      if (raw.size() >= end + 4 + body) break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The match stops before "\r", so the line ending stays in the compared text.
  return std::regex_replace(raw, std::regex("Date: [^\r]*"), "Date: D");
}

TEST(HttpServerTest, WritesAnswersInTheUsualWireForm) {
  RunningServer s(Echo());
  // A Connection line is expected only where the outcome differs from the version's default:
  // "close" for HTTP/1.1, "keep-alive" for HTTP/1.0. The HEAD case announces 8 bytes, the length
  // of "HEAD /a ", and sends none.
  struct Case {
    const char* request;
    bool head;
    const char* answer;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 7\r\n\r\nGET /a "},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nConnection: close\r\nContent-Length: 7\r\n\r\nGET /a "},
      {"GET /a HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 7\r\n\r\nGET /a "},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\nGET /a "},
      {"HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 8\r\n\r\n"},
      {"GARBAGE\r\n\r\n", false,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 15\r\n\r\n400 Bad Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerBytes(s.port(), c.request, c.head), c.answer) << c.request;
}

TEST(HttpServerTest, RefusesMalformedRequests) {
  RunningServer s(Echo());
  std::string many_small_fields;
  // Each field is tiny, but 200,000 times 6 bytes passes the limit of 1,048,576, so the sum of the
  // fields has to be counted.
  for (int i = 0; i < 200000; i++) many_small_fields += "X: y\r\n";  // 1.2 MB in all
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + many_small_fields + "\r\n", 431},
      // Within the bound in all, but one name or value longer than the
      // parser stores.
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + std::string(70000, 'N') + ": y\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    // The result is not checked: the server may refuse and close while a large request is still
    // being written, and the answer is what counts.
    client.Send(c.request);
    auto r = client.Read();
    // Only the first 40 characters are printed, as some of these requests are over a megabyte
    // long.
    ASSERT_TRUE(r) << c.request.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.request.substr(0, 40);
    EXPECT_EQ(r->headers["connection"], "close");
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST(HttpServerTest, AnswersARequestWithAnOversizedBodyThenCloses) {
  RunningServer s(Echo());
  RawClient c(s.port());
  // Announced past the bound: answered at once, without the body.
  ASSERT_TRUE(c.Send("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" + std::string(1000, 'b')));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers["connection"], "close");
  EXPECT_TRUE(c.WaitClosed());
  // A chunked body that grows past the bound: the same.
  RawClient chunked(s.port());
  // The size is hexadecimal: 0x100000 is 1,048,576 bytes, exactly the body limit, so the second
  // chunk takes the body past it. No final zero chunk is sent, so the answer cannot depend on
  // seeing the end.
  std::string chunk = "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
  chunked.Send("POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk);
  auto r2 = chunked.Read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 200);
  EXPECT_EQ(r2->headers["connection"], "close");
  // Trailer fields count as body: one the parser cannot store, or so many
  // that the body passes the bound, are answered the same way.
  std::string many_trailers;
  // Each field is small enough to store, but 3000 of over 1000 bytes make more than 3,000,000
  // bytes, past the 2 MiB allowed on the wire.
  for (int i = 0; i < 3000; i++) many_trailers += "X-" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
  // The first case is a single value of 70,000 bytes, over the 65,533 that can be stored; the body
  // itself is only "hello" in both.
  for (const std::string& trailers : {"X: " + std::string(70000, 't') + "\r\n", many_trailers}) {
    RawClient trailed(s.port());
    trailed.Send("POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + trailers +
                 "\r\n");
    auto r3 = trailed.Read();
    ASSERT_TRUE(r3) << trailers.size();
    EXPECT_EQ(r3->status, 200);
    EXPECT_EQ(r3->headers["connection"], "close");
    EXPECT_TRUE(trailed.WaitClosed());
  }
  // A body within the bound is dropped and the connection stays.
  RawClient small(s.port());
  ASSERT_TRUE(small.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = small.Read();
  auto second = small.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->body, "GET /b ");
}

TEST(HttpServerTest, ShutdownClosesIdleConnectionsAndStopsServing) {
  RunningServer s(Echo());
  // Two kinds of idle connection: this one has sent nothing, while the next has had a request
  // answered and is kept alive.
  RawClient idle(s.port());
  RawClient used(s.port());
  ASSERT_TRUE(used.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(used.Read());
  // An empty Error converts to false, so this expects a clean stop.
  EXPECT_FALSE(s.server().Shutdown(std::chrono::steady_clock::now() + 1s));
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(used.WaitClosed());
  // Returns once the accept loop has ended, which follows the closing of the listener. Shutdown
  // alone does not wait for that, so the refused connection below relies on this call.
  const core::Error served = s.Served();
  EXPECT_EQ(served.message(), kErrServerClosed);
  EXPECT_EQ(served.kind(), core::ErrorKind::kClosed);
  RawClient late(s.port());
  EXPECT_FALSE(late.connected());
}

TEST(HttpServerTest, ShutdownWaitsForARequestInProgressUntilTheDeadline) {
  RunningServer s(Echo());
  RawClient half(s.port());
  // The header never ends, so this request stays in progress and Shutdown has to run into its
  // deadline.
  ASSERT_TRUE(half.Send("GET / HTTP/1.1\r\nHost"));
  std::this_thread::sleep_for(50ms);  // let the server see the first bytes
  auto start = std::chrono::steady_clock::now();
  core::Error err = s.server().Shutdown(start + 300ms);
  EXPECT_EQ(err.message(), kErrDeadlineExceeded);
  EXPECT_EQ(err.kind(), core::ErrorKind::kDeadlineExceeded);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(HttpServerTest, ShutdownLetsASlowHandlerFinish) {
  RunningServer s([](Request) -> boost::asio::awaitable<Response> {
    // The timer runs on the connection's own loop, so waiting suspends the coroutine and blocks no
    // thread.
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer t(ex, 200ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    Response r;
    r.body = "done";
    co_return r;
  });
  RawClient c(s.port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Gives the handler time to start; it needs 200 ms, so it is still waiting when Shutdown begins.
  std::this_thread::sleep_for(50ms);
  // Shutdown blocks until the connection is gone, so it runs on another thread while this one
  // reads the answer.
  auto shutdown = std::async(std::launch::async,
                             [&] { return s.server().Shutdown(std::chrono::steady_clock::now() + 2s); });
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  // The client did not ask for this: the answer announces the close because the server is shutting
  // down.
  EXPECT_EQ(r->headers["connection"], "close");
  EXPECT_FALSE(shutdown.get());
}

TEST(HttpServerTest, ReportsAPortInUse) {
  RunningServer first(Echo());
  asiox::EventLoop loop(1);
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  Server second(loop.context(), address, Echo());
  // The bind fails on this thread before any coroutine is spawned, so the call returns although
  // loop.Start() was not called.
  core::Error err = second.ListenAndServe();
  EXPECT_EQ(err.message(), "listen tcp " + address + ": bind: address already in use");
}

TEST(HttpServerTest, ReportsAMalformedAddress) {
  asiox::EventLoop loop(1);
  // 99999 is above the highest port, 65535, and is rejected while the address is split, before a
  // socket is opened.
  Server s(loop.context(), "127.0.0.1:99999", Echo());
  EXPECT_EQ(s.ListenAndServe().message(), "listen tcp: address 127.0.0.1:99999: invalid port");
}

}  // namespace
}  // namespace http
