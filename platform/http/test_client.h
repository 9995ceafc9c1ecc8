// A blocking HTTP/1.1 client over a plain socket, for tests: it sends exactly
// the bytes it is given and reads answers as they come.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http::testing {

// A blocking TCP connection to host:port (an IPv4 literal): its descriptor,
// or -1 when it could not be made.
int Connect(uint16_t port, std::string_view host = "127.0.0.1");

struct RawResponse {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawClient(uint16_t port, std::string_view host = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  // Reads one response; `head` for the answer to a HEAD request (no body).
  std::optional<RawResponse> Read(bool head = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closed the connection within the time-out.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Close();

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection: "GET <target>" with the extra header
// lines given (each ending in "\r\n").
std::optional<RawResponse> Get(uint16_t port, std::string_view target, std::string_view extra_headers = "",
                               std::string_view method = "GET");

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace http::testing
