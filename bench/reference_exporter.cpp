// reference_exporter: what a scrape costs with none of the service's own work,
// for scrape_overhead to measure beside the service. It listens on
// 127.0.0.1:PORT and answers every request on a keep-alive connection the
// way the service answers a healthy scrape, but with nothing in between: it
// takes the ZooKeeper port from the service's address file (re-read only
// when the file's status changes, as the service does once the file has
// settled), makes the two exchanges ("mntr", then "srst", each on a
// connection of its own, replies read to the end), checks both replies as
// the service does before it answers, and answers 200 with a text body of
// the eighteen families shaped like the service's, gzipped for each answer
// when the request accepts gzip (as Prometheus's does). No parsing
// into figures, no registry, no logging, no deadline.
//
//   reference_exporter blocking PORT    one thread, blocking sockets: the
//                                       least any server can add
//   reference_exporter event-loop PORT  the service's event loops (as
//                                       many as it runs on these cores, one
//                                       thread each, connections spread over
//                                       them), a coroutine per connection,
//                                       asynchronous exchanges: the shape of
//                                       the service
//   reference_exporter event-loop-ahead PORT
//                                       as event-loop, with the connection
//                                       for "srst" begun while "mntr" is
//                                       answered, when the service begins
//                                       it: once the reply has begun on two
//                                       cores or fewer, else once "mntr" is
//                                       written
//   reference_exporter http-only PORT   as blocking, but answering at once,
//                                       with no exchange: the HTTP hop alone,
//                                       which no exporter can do without
//
// SIGTERM or SIGINT ends it with status 0. Requests are taken as they come
// from the benchmark (no body); anything else is not its business.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "bench/bench_report.h"
#include "bench/direct_exchange.h"
#include "platform/asio/event_loop.h"
#include "platform/prom/compress.h"
#include "tests/zookeeper/service_under_test.h"

namespace {

namespace net = boost::asio;
using net::use_awaitable;
using net::ip::tcp;

constexpr std::string_view kEndOfHead = "\r\n\r\n";

// A text body shaped like the service's healthy answer, so that gzip has as
// much to do: the eighteen families, each with a HELP line of a few words,
// its TYPE line and one sample of a figure's size (not a run of one byte,
// which deflate would pass over at almost no cost); a healthy scrape's
// "zookeeper_up 1", which the benchmarks check.
std::string Body() {
  std::string body;
  unsigned figure = 7;
  for (const auto& [family, type] : zktest::ServedFamilies()) {
    std::string words = family.substr(family.find('_') + 1);
    for (char& c : words) c = c == '_' ? ' ' : c;
    figure = figure * 7919 % 104729;
    const bool up = family == "zookeeper_up", state = type == "untyped";
    body += "# HELP " + family + " The " + words + " of the server\n# TYPE " + family + " " + type + "\n" + family +
            (state ? "{state=\"standalone\"} " : " ") + (up || state ? std::string("1") : std::to_string(figure)) + "\n";
  }
  return body;
}

// The whole answer to a request whose head is `head`: the body compressed
// now by the service's own compressor when gzip is accepted.
std::string Response(std::string_view head, const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n";
  if (head.find("gzip") == std::string_view::npos) {
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  auto packed = prom::Compress(body, prom::Encoding::kGzip);
  if (!packed) std::_Exit(3);
  return out + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed->size()) + "\r\n\r\n" + *packed;
}

// The port of "zookeeper_uri: host:port" in the service's address file,
// read again only when the file's inode, size or modification time changed.
uint16_t ZookeeperPort() {
  static std::mutex mu;
  static struct stat seen {};
  static uint16_t port = 0;
  const char* path = "/etc/orvan-exporter/quorumscope.yaml";
  struct stat now {};
  std::lock_guard lock(mu);
  if (::stat(path, &now) == 0 && port != 0 && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
      now.st_mtim.tv_sec == seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec) {
    return port;
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The port ends the key's line; the file may hold other keys after it
  // (QS_BENCH_CONFIG_LINES).
  const std::string yaml = text.str();
  const size_t key = yaml.find("zookeeper_uri:");
  const std::string line = key == std::string::npos ? "" : yaml.substr(key, yaml.find('\n', key) - key);
  const size_t colon = line.rfind(':');
  port = colon == std::string::npos ? 2181 : static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
  seen = now;
  return port;
}

// The checks the service makes before it answers: a reply of figures to
// "mntr" (not a refusal, not "not currently serving"), and an accepted reset.
bool GoodReplies(const std::string& mntr, const std::string& srst) {
  return mntr.starts_with("zk_version\t") && mntr.find("\nzk_server_state\t") != std::string::npos &&
         srst.starts_with("Server stats reset.");
}

// ---- one thread, blocking -------------------------------------------------------

int ListenOn(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) return -1;
  return fd;
}

// Answers each request after the two exchanges, or at once without them.
void ServeBlocking(int listener, bool exchanges) {
  const std::string body = Body();
  for (;;) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buf[4096];
    for (bool open = true; open;) {
      size_t end;
      while (open && (end = pending.find(kEndOfHead)) == std::string::npos) {
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) {
          open = false;
        } else {
          pending.append(buf, static_cast<size_t>(n));
        }
      }
      if (!open) break;
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + kEndOfHead.size());
      try {
        if (exchanges) {
          const uint16_t port = ZookeeperPort();
          std::string mntr = bench::Exchange(port, "mntr");
          std::string srst = bench::Exchange(port, "srst");
          if (!GoodReplies(mntr, srst)) break;  // no answer: the benchmark reports the scrape as failed
        }
      } catch (const bench::Failure&) {
        break;
      }
      const std::string response = Response(head, body);
      open = ::send(conn, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size());
    }
    ::close(conn);
  }
}

// ---- the service's event loops ---------------------------------------------------

// Sends `word` on `zk` once its connect (under way) has ended.
net::awaitable<void> SendWord(tcp::socket& zk, std::string_view word) {
  co_await zk.async_wait(tcp::socket::wait_write, use_awaitable);  // connected
  co_await net::async_write(zk, net::buffer(word), use_awaitable);
}

// The reply on `zk`, read to the end of the stream; `at_first_bytes`, if
// set, runs once its first bytes came.
net::awaitable<std::string> ReplyOn(tcp::socket& zk, const std::function<void()>& at_first_bytes = {}) {
  std::string reply;
  boost::system::error_code end;  // the end of the stream ends the reply
  if (at_first_bytes) {
    reply.resize(16384);
    reply.resize(co_await zk.async_read_some(net::buffer(reply), net::redirect_error(use_awaitable, end)));
    at_first_bytes();
    if (end) co_return reply;
  }
  co_await net::async_read(zk, net::dynamic_buffer(reply), net::redirect_error(use_awaitable, end));
  co_return reply;
}

// A socket whose connect to ZooKeeper's port has begun, not waited for.
tcp::socket Connecting(const net::any_io_executor& executor, uint16_t port) {
  tcp::socket zk(executor);
  zk.open(tcp::v4());
  zk.non_blocking(true);
  const tcp::endpoint to(net::ip::address_v4::loopback(), port);
  if (::connect(zk.native_handle(), to.data(), static_cast<socklen_t>(to.size())) != 0 && errno != EINPROGRESS) {
    zk.close();
  }
  return zk;
}

// With `ahead`, the connection for "srst" is begun while ZooKeeper answers
// "mntr", when the service begins it (`at_first_bytes`: once the reply
// has begun, else once "mntr" is written).
net::awaitable<void> Session(tcp::socket conn, const std::string& body, bool ahead, bool at_first_bytes) {
  conn.set_option(tcp::no_delay(true));
  const auto executor = co_await net::this_coro::executor;
  std::string pending;
  for (;;) {
    const size_t end = co_await net::async_read_until(conn, net::dynamic_buffer(pending), kEndOfHead, use_awaitable);
    const std::string head = pending.substr(0, end);
    pending.erase(0, end);
    const uint16_t port = ZookeeperPort();
    tcp::socket fetch = Connecting(executor, port);
    co_await SendWord(fetch, "mntr");
    tcp::socket reset(executor);
    std::function<void()> begin_reset;
    if (ahead && at_first_bytes) begin_reset = [&] { reset = Connecting(executor, port); };
    if (ahead && !at_first_bytes) reset = Connecting(executor, port);
    const std::string mntr = co_await ReplyOn(fetch, begin_reset);
    if (!ahead) reset = Connecting(executor, port);
    co_await SendWord(reset, "srst");
    const std::string srst = co_await ReplyOn(reset);
    if (!GoodReplies(mntr, srst)) co_return;
    const std::string response = Response(head, body);
    co_await net::async_write(conn, net::buffer(response), use_awaitable);
  }
}

// Takes connections on the first loop and hands them out to the loops in
// turn, each to run its session on.
net::awaitable<void> Accept(std::vector<net::io_context*> loops, uint16_t port, const std::string& body, bool ahead) {
  tcp::acceptor acceptor(co_await net::this_coro::executor, {net::ip::address_v4::loopback(), port});
  for (size_t next = 0;; next++) {
    net::io_context& loop = *loops[next % loops.size()];
    tcp::socket conn = co_await acceptor.async_accept(loop, use_awaitable);
    // As the service decides it (run.cpp): by the cores it may run on.
    net::co_spawn(loop, Session(std::move(conn), body, ahead, asiox::UsableCores() <= 2), net::detached);
  }
}

void ServeEventLoop(uint16_t port, bool ahead) {
  const std::string body = Body();
  asiox::EventLoop loops;  // as many as the service makes on these cores
  std::promise<void> stopped;
  net::signal_set stop(loops.context(), SIGTERM, SIGINT);
  stop.async_wait([&](const boost::system::error_code&, int) { stopped.set_value(); });
  net::co_spawn(loops.context(), Accept(loops.contexts(), port, body, ahead), [](std::exception_ptr failure) {
    if (failure) std::_Exit(2);  // the port is taken: nothing to measure
  });
  loops.Start();
  stopped.get_future().wait();
  loops.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  const int port = argc == 3 ? std::atoi(argv[2]) : 0;
  if ((mode != "blocking" && mode != "event-loop" && mode != "event-loop-ahead" && mode != "http-only") || port <= 0 ||
      port > 65535) {
    std::fprintf(stderr, "usage: reference_exporter blocking|event-loop|event-loop-ahead|http-only PORT\n");
    return 2;
  }
  if (mode.starts_with("event-loop")) {
    ServeEventLoop(static_cast<uint16_t>(port), mode == "event-loop-ahead");
    return 0;
  }
  ::signal(SIGTERM, [](int) { ::_exit(0); });
  ::signal(SIGINT, [](int) { ::_exit(0); });
  const int listener = ListenOn(static_cast<uint16_t>(port));
  if (listener < 0) return 2;
  ServeBlocking(listener, mode == "blocking");
}
