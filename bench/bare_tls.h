// A bare TLS client on OpenSSL, the yardstick for the service's TLS
// exchanges: a fresh TCP connection to 127.0.0.1:port, a handshake checked
// against the test CA (with the client certificate when one is given), the
// request, and the answer read to the end of the stream. It can offer the
// session of an earlier connection, to see whether the server resumes it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

class BareTlsClient {
 public:
  // `ca_file` vouches for the server; `cert_file`/`key_file` (both or
  // neither) are the client's. TLS 1.2 at least, as the service asks;
  // the server chooses the version. Throws Failure.
  BareTlsClient(const std::string& ca_file, const std::string& cert_file, const std::string& key_file);
  ~BareTlsClient();
  BareTlsClient(const BareTlsClient&) = delete;
  BareTlsClient& operator=(const BareTlsClient&) = delete;

  // Whether a connection offers the last session the server gave (the
  // latest from any connection, TLS 1.2 or 1.3); off by default.
  void set_resume(bool resume) { resume_ = resume; }
  // Whether the last connection's handshake resumed a session.
  bool reused() const { return reused_; }

  // Connects, handshakes, sends `request` and reads the answer to the end of
  // the stream (five seconds at most per call). Throws Failure.
  std::string Exchange(uint16_t port, std::string_view request);
  // Connects, handshakes and closes (close_notify, then waits for the
  // server's end of the stream, which also brings any TLS 1.3 ticket).
  void HandshakeOnly(uint16_t port);

  // The session ticket callback's store (public for that callback only).
  void Keep(SSL_SESSION* session);

 private:
  SSL* Connect(uint16_t port, int* fd);
  SSL_CTX* ctx_ = nullptr;
  SSL_SESSION* last_ = nullptr;
  bool resume_ = false;
  bool reused_ = false;
};

}  // namespace bench
