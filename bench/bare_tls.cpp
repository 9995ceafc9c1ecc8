#include "bench/bare_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <openssl/err.h>
#include <unistd.h>

#include "bench/bench_report.h"

namespace bench {
namespace {

int kClientIndex = -1;

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* client = static_cast<BareTlsClient*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), kClientIndex));
  client->Keep(session);
  return 1;  // the client keeps the reference
}

std::string OpenSslError(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + ": " + buf;
}

}  // namespace

BareTlsClient::BareTlsClient(const std::string& ca_file, const std::string& cert_file, const std::string& key_file) {
  if (kClientIndex < 0) kClientIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) throw Failure(OpenSslError("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // ZooKeeper's secure port closes after a word without a close_notify; by
  // default OpenSSL takes that end as an error and drops the session, which
  // could then not be resumed.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) != 1) throw Failure(OpenSslError(ca_file.c_str()));
  if (!cert_file.empty() && (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
                             SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)) {
    throw Failure(OpenSslError(cert_file.c_str()));
  }
  SSL_CTX_set_ex_data(ctx_, kClientIndex, this);
  SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx_, OnNewSession);
}

BareTlsClient::~BareTlsClient() {
  if (last_ != nullptr) SSL_SESSION_free(last_);
  SSL_CTX_free(ctx_);
}

void BareTlsClient::Keep(SSL_SESSION* session) {
  if (last_ != nullptr) SSL_SESSION_free(last_);
  last_ = session;
}

SSL* BareTlsClient::Connect(uint16_t port, int* fd) {
  *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) throw Failure("socket failed");
  timeval tv{5, 0};
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Without it the request that follows a resumed handshake's last flight
  // waits for the server's delayed ACK (about 40 ms on Linux).
  const int one = 1;
  ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(*fd);
    ThrowIfStopped();
    throw Failure("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, *fd);
  SSL_set1_host(ssl, "127.0.0.1");
  if (resume_ && last_ != nullptr) SSL_set_session(ssl, last_);
  if (SSL_connect(ssl) != 1) {
    std::string error = OpenSslError("handshake");
    SSL_free(ssl);
    ::close(*fd);
    ThrowIfStopped();
    throw Failure(error + " with 127.0.0.1:" + std::to_string(port));
  }
  reused_ = SSL_session_reused(ssl) == 1;
  return ssl;
}

std::string BareTlsClient::Exchange(uint16_t port, std::string_view request) {
  int fd = -1;
  SSL* ssl = Connect(port, &fd);
  bool ok = SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size());
  std::string answer;
  char buf[16384];
  int n = 0;
  while (ok && (n = SSL_read(ssl, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  // The end of the stream: a close_notify, or a bare close (SSL_OP_IGNORE_UNEXPECTED_EOF).
  const int error = ok ? SSL_get_error(ssl, n) : SSL_ERROR_SSL;
  ok = ok && error == SSL_ERROR_ZERO_RETURN;
  ERR_clear_error();
  // Ended as agreed, so that OpenSSL keeps the session resumable (an SSL
  // freed before any shutdown makes its session unfit for resumption).
  SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(ssl);
  ::close(fd);
  ThrowIfStopped();
  if (!ok) throw Failure("TLS exchange with 127.0.0.1:" + std::to_string(port) + " failed");
  return answer;
}

void BareTlsClient::HandshakeOnly(uint16_t port) {
  int fd = -1;
  SSL* ssl = Connect(port, &fd);
  SSL_shutdown(ssl);
  char buf[4096];
  while (SSL_read(ssl, buf, sizeof buf) > 0) {
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  ThrowIfStopped();
}

}  // namespace bench
