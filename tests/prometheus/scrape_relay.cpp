/*
 * Copies TCP connections to a local port and back while noting the HTTP heads that pass. One
 * thread accepts, and each connection it pairs with the upstream gets a pump thread, which
 * forwards a chunk first and then gives it to Record. The pumps share the lists of heads under
 * mu_, while each parsing state stays with its own pump. The polls time out after 50 ms so that
 * the threads notice stopping_.
 */
#include "tests/prometheus/scrape_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/http/test_client.h"

namespace promtest {
namespace {

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Expects the head without its closing blank line. "Accept: a/b" becomes the pair "accept" and
// "a/b"; a line without a colon is passed over.
MessageHead ParseHead(const std::string& text) {
  MessageHead head;
  size_t pos = text.find("\r\n");
  head.first_line = text.substr(0, pos);
  while (pos != std::string::npos && pos + 2 < text.size()) {
    size_t start = pos + 2;
    pos = text.find("\r\n", start);
    std::string line = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t value = line.find_first_not_of(" \t", colon + 1);
    head.fields.emplace_back(name, value == std::string::npos ? "" : line.substr(value));
  }
  return head;
}

}  // namespace

std::string MessageHead::Field(const std::string& lower_case_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_case_name) return value;
  }
  return "";
}

ScrapeRelay::ScrapeRelay(uint16_t upstream) : upstream_(upstream) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one at bind, and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket and port_ are final, because the thread uses the socket without
  // a lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScrapeRelay::~ScrapeRelay() {
  stopping_ = true;
  // The acceptor is joined first: after that no pump can be added, and nobody polls the socket
  // about to be closed.
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::vector<std::thread> pumps;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it: a pump may need mu_ in Record before it can
    // finish, and would otherwise deadlock.
    pumps.swap(pumps_);
  }
  for (auto& p : pumps) p.join();
}

std::vector<MessageHead> ScrapeRelay::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<MessageHead> ScrapeRelay::Responses() {
  std::lock_guard lock(mu_);
  return responses_;
}

void ScrapeRelay::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = http::testing::Connect(upstream_);
    if (server < 0) {
      ::close(client);  // the scraper sees a failed scrape, as without the relay
      continue;
    }
    std::lock_guard lock(mu_);
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
  }
}

// Carries bytes both ways until both sides have closed or the relay stops.
void ScrapeRelay::Pump(int client, int server) {
  Stream requests, responses;
  bool client_open = true, server_open = true;
  char buf[16384];
  while (!stopping_ && (client_open || server_open)) {
    // poll ignores a negative descriptor and leaves its revents at 0, so a side that has closed
    // does not wake the loop again and again.
    pollfd p[2] = {{client_open ? client : -1, POLLIN, 0}, {server_open ? server : -1, POLLIN, 0}};
    int r = ::poll(p, 2, 50);
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      if (p[i].revents == 0) continue;
      int from = i == 0 ? client : server, to = i == 0 ? server : client;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // An end or error on one side closes only that direction. A client that has finished sending
      // can still receive its answer.
      if (n <= 0 || !SendAll(to, buf, static_cast<size_t>(n))) {
        (i == 0 ? client_open : server_open) = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      Record(i == 0 ? requests : responses, buf, static_cast<size_t>(n), i == 1);
    }
  }
  ::close(client);
  ::close(server);
}

// Reads the bytes as a sequence of HTTP messages: each head is kept, each
// body (sized by Content-Length) skipped.
void ScrapeRelay::Record(Stream& stream, const char* data, size_t size, bool response) {
  if (stream.broken) return;
  stream.pending.append(data, size);
  for (;;) {
    // Chunks can split anywhere. With 100 body bytes to skip and 40 pending, 40 go and 60 remain;
    // a next chunk of 80 loses 60, and its last 20 begin the next head.
    if (stream.skip > 0) {
      size_t n = std::min(stream.skip, stream.pending.size());
      stream.pending.erase(0, n);
      stream.skip -= n;
      if (stream.skip > 0) return;
    }
    size_t end = stream.pending.find("\r\n\r\n");
    if (end == std::string::npos) return;
    MessageHead head = ParseHead(stream.pending.substr(0, end));
    stream.pending.erase(0, end + 4);
    // Such a body has no length given up front, so this head is still kept but later bytes in this
    // direction go unread.
    if (!head.Field("transfer-encoding").empty()) stream.broken = true;
    // A missing Content-Length reads as 0, so the next head is expected right after this one, as
    // with a plain GET.
    stream.skip = std::strtoull(head.Field("content-length").c_str(), nullptr, 10);
    {
      std::lock_guard lock(mu_);
      (response ? responses_ : requests_).push_back(std::move(head));
    }
    if (stream.broken) return;
  }
}

}  // namespace promtest
