// A TLS client's settings, made once at start and shared by every
// connection: the certificates that vouch for servers (a CA file, or the
// system's store), an optional client certificate with its key, and whether
// servers are verified at all. Prepare() readies one connection for a server
// of a given name: the name is sent (SNI, for a host name) and, when
// verifying, the server's certificate must chain to a trusted CA and carry
// that name (or that address, for an address literal). Sessions are not
// resumed. Thread-safe once made.
#pragma once

#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.h"

struct ssl_st;

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace tls {

struct ClientOptions {
  std::string ca_file;    // PEM; empty: the system's trusted certificates
  std::string cert_file;  // PEM; empty: no client certificate
  std::string key_file;   // PEM; the client certificate's key (empty: in cert_file)
  bool verify = true;     // false: any certificate of any name is taken
};

class ClientContext {
 public:
  // The context, or what is wrong with a file ("tls: ca_file /x.pem: No
  // such file or directory", "tls: key_file k.pem does not match cert_file
  // c.pem").
  [[nodiscard]] static core::Result<std::shared_ptr<ClientContext>> Make(const ClientOptions& options);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  boost::asio::ssl::context& context() { return *context_; }
  bool verifies() const { return verify_; }

  // Readies `ssl` (a connection of this context) for the server `name`.
  [[nodiscard]] boost::system::error_code Prepare(ssl_st* ssl, const std::string& name) const;

  // The text of a failed handshake or transfer on `ssl`: the library's
  // reason, and, when the server's certificate was refused, why
  // ("certificate verify failed: hostname mismatch").
  static std::string FailureText(ssl_st* ssl, const boost::system::error_code& ec);

 private:
  explicit ClientContext(bool verify);

  std::unique_ptr<boost::asio::ssl::context> context_;
  bool verify_;
};

}  // namespace tls
