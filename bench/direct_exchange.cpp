/*
 * Sends one command over a fresh blocking connection and collects the reply until the peer closes,
 * which is what marks its end. DirectMntrSrst runs two such exchanges in sequence and checks both
 * texts afterwards.
 */
#include "bench/direct_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "bench/bench_report.h"

namespace bench {

std::string Exchange(uint16_t port, std::string_view word) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure("socket failed");
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // A failed connect or short send leaves `ok` false, which skips the reading but still reaches
  // the close.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, word.data(), word.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(word.size());
  char buf[16384];
  ssize_t n = 0;
  while (ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Checked before the failure below, so that a call interrupted by a stop signal is reported as a
  // stop.
  ThrowIfStopped();
  if (!ok || n < 0) throw Failure("direct \"" + std::string(word) + "\" to ZooKeeper failed");
  return reply;
}

void DirectMntrSrst(uint16_t port) {
  std::string mntr = Exchange(port, "mntr");
  std::string srst = Exchange(port, "srst");
  if (mntr.find("zk_server_state\tstandalone") == std::string::npos) throw Failure("unexpected mntr reply:\n" + mntr);
  if (srst.find("reset") == std::string::npos) throw Failure("unexpected srst reply:\n" + srst);
}

}  // namespace bench
