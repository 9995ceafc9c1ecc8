/*
 * Drives an HTTP server from tests with blocking sockets and a deadline on each read. Fill is the
 * one step that brings bytes into the buffer for Read, which takes one answer off its front and
 * leaves the rest for the next call, so pipelined answers come out in order. Get and
 * WaitForListener are built on short-lived clients.
 */
#include "platform/http/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace http::testing {

// The caller owns the returned descriptor and has to close it.
int Connect(uint16_t port, std::string_view host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, std::string(host).c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RawClient::RawClient(uint16_t port, std::string_view host) : fd_(Connect(port, host)) {}

RawClient::~RawClient() { Close(); }

// Resetting fd_ makes a second call harmless, so the destructor may follow an explicit Close.
void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits for one batch of bytes. False covers the deadline, a close by the server and a socket
// error alike.
bool RawClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Also keeps a negative value from poll, which would take it as no time limit.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> RawClient::Read(bool head, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t line_end = head_text.find("\r\n");
  r.status_line = head_text.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code is at offsets 9 to 11, so 12 characters are needed; a shorter
  // line leaves status 0.
  if (r.status_line.size() >= 12) r.status = std::atoi(r.status_line.c_str() + 9);
  size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
  while (pos < head_text.size()) {
    size_t next = head_text.find("\r\n", pos);
    if (next == std::string::npos) next = head_text.size();
    std::string line = head_text.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = line.find_first_not_of(' ', colon + 1);
      // A repeated header name keeps its last value.
      r.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = next + 2;
  }
  // These answers have no body even when Content-Length is present; waiting for one would run into
  // the deadline.
  if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    size_t length = std::strtoull(it->second.c_str(), nullptr, 10);
    while (buffer_.size() < length) {
      if (!Fill(deadline)) return std::nullopt;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  } else {
    // Without a length the body runs until the connection closes or the deadline passes. Chunked
    // framing is not decoded.
    while (Fill(deadline)) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
  }
  return r;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    // An end of stream and an error such as a reset both count as closed. Bytes that arrive before
    // are kept for a later Read.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    buffer_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::optional<RawResponse> Get(uint16_t port, std::string_view target, std::string_view extra_headers,
                               std::string_view method) {
  RawClient c(port);
  if (!c.connected()) return std::nullopt;
  // Asking for a close lets Read finish an answer that has no Content-Length.
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
                    std::string(extra_headers) + "Connection: close\r\n\r\n";
  if (!c.Send(req)) return std::nullopt;
  return c.Read(method == "HEAD");
}

bool WaitForListener(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The probe is a real connection, closed again at the end of this statement, so the server
    // sees it come and go.
    if (RawClient(port).connected()) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace http::testing
