// A client that opens many TCP connections to one loopback port and holds
// them idle, so that bench/run.sh can read the server's memory and thread
// count meanwhile.
//
//   hold_connections PORT COUNT [PATH]
//
// With PATH, each connection first sends one "GET PATH HTTP/1.1" request and
// reads its whole answer, which must be a 200 without "Connection: close": the
// connection is then an idle keep-alive one. Without PATH the connections
// never send a byte.
//
// Once all are open it prints "held COUNT" on standard output and waits for
// SIGTERM or SIGINT, or 120 seconds at most. Then it prints "closed_by_peer K"
// (the connections the server had closed meanwhile), closes them all and
// exits 0. Any failure to open a connection or to read an answer is printed
// on standard error and ends the program with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kMaxHoldSeconds = 120;
constexpr int kIoTimeoutSeconds = 5;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hold_connections: %s\n", what.c_str());
  std::exit(1);
}

std::string Errno() { return std::strerror(errno); }

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket: " + Errno());
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect too
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sends one request and reads its whole answer; false with `why` on failure.
bool RoundTrip(int fd, const std::string& request, std::string& why) {
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      why = "send: " + Errno();
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[4096];
  size_t header_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = in.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string head = in.substr(0, header_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head.rfind("http/1.1 200", 0) != 0) {
          why = "answer is not a 200: " + in.substr(0, in.find("\r\n"));
          return false;
        }
        if (head.find("\r\nconnection: close") != std::string::npos) {
          why = "the server closes the connection after the answer";
          return false;
        }
        size_t cl = head.find("\r\ncontent-length:");
        if (cl == std::string::npos) {
          why = "answer without Content-Length";
          return false;
        }
        want = header_end + 4 + std::strtoul(head.c_str() + cl + 17, nullptr, 10);
      }
    }
    if (header_end != std::string::npos && in.size() >= want) {
      if (in.size() == want) return true;
      why = "more bytes than the answer's Content-Length";
      return false;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      why = "recv: " + Errno();
      return false;
    }
    if (n == 0) {
      why = "the server closed the connection";
      return false;
    }
    in.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: hold_connections PORT COUNT [PATH]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long count = std::atol(argv[2]);
  const std::string path = argc == 4 ? argv[3] : "";
  if (port <= 0 || port > 65535 || count <= 0 || count > 100000) Fail("bad PORT or COUNT");

  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < static_cast<rlim_t>(count) + 16) {
    Fail("the open-file limit (" + std::to_string(lim.rlim_cur) + ") is too low for " + std::to_string(count) +
         " connections: raise it with ulimit -n");
  }

  // Block the stop signals now, so that they wait for sigtimedwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);

  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: hold_connections\r\n\r\n";
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count; i++) {
    int fd = Connect(port);
    if (fd < 0) Fail("connect #" + std::to_string(i + 1) + ": " + Errno());
    fds.push_back(fd);
    if (!path.empty()) {
      std::string why;
      if (!RoundTrip(fd, request, why)) Fail("connection #" + std::to_string(i + 1) + ": " + why);
    }
  }
  std::printf("held %ld\n", count);
  std::fflush(stdout);

  timespec limit{kMaxHoldSeconds, 0};
  ::sigtimedwait(&stop, nullptr, &limit);

  // A connection the server closed is readable (end of stream) without data.
  std::vector<pollfd> polls;
  polls.reserve(fds.size());
  for (int fd : fds) polls.push_back({fd, POLLIN | POLLRDHUP, 0});
  long closed = 0;
  if (::poll(polls.data(), polls.size(), 0) > 0) {
    for (const auto& p : polls) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) closed++;
    }
  }
  std::printf("closed_by_peer %ld\n", closed);
  std::fflush(stdout);
  for (int fd : fds) ::close(fd);
  return 0;
}
