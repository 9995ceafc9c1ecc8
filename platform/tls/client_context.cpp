/*
 * Configures TLS client connections on OpenSSL through Asio's context and turns failures into
 * readable messages. Make builds the context once, with the trusted certificates and an optional
 * client certificate. Prepare then sets up the SSL object of one connection, before its handshake,
 * with the server name to send and to check. FailureText words an error of such a connection.
 * OpenSSL keeps its error reasons in a queue per thread, so LibraryError empties it after reading,
 * to keep an old reason out of a later message.
 */
#include "platform/tls/client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

#include <fmt/format.h>

#include "platform/asio/error_text.h"
#include "platform/core/fd_io.h"
#include "platform/tls/openssl_on_demand.h"

namespace tls {
namespace {

namespace ssl = boost::asio::ssl;

// The text of the library's last error, or of `ec`.
std::string LibraryError(const boost::system::error_code& ec) {
  // The newest entry is read. An empty queue gives 0, and the text of `ec` is used instead.
  const unsigned long code = ::ERR_peek_last_error();
  ::ERR_clear_error();
  if (code != 0) {
    // The call below cuts a longer message to this size and ends it with a null.
    char text[256];
    ::ERR_error_string_n(code, text, sizeof text);
    // "error:0480006C:PEM routines::no start line": the reason is the last part.
    std::string_view s = text;
    if (const size_t colon = s.rfind(':'); colon != std::string_view::npos) s.remove_prefix(colon + 1);
    return std::string(s);
  }
  return asiox::ErrorText(ec);
}

}  // namespace

// Creating the Asio context already uses OpenSSL, so LoadOpenSsl has to succeed first; Make keeps
// that order.
ClientContext::ClientContext(bool verify)
    : context_(std::make_unique<ssl::context>(ssl::context::tls_client)), verify_(verify) {}

// Defined where ssl::context is a complete type, which unique_ptr needs to delete it.
ClientContext::~ClientContext() = default;

core::Result<std::shared_ptr<ClientContext>> ClientContext::Make(const ClientOptions& options) {
  if (core::Error err = LoadOpenSsl()) return core::Error::New("tls: " + err.message());
  std::shared_ptr<ClientContext> made(new ClientContext(options.verify));
  ssl::context& ctx = *made->context_;
  boost::system::error_code ec;
  // A file that cannot be read is named with the system's reason; one that
  // can, with the library's.
  auto fault = [&](std::string_view what, const std::string& file) {
    // The file is read again just to learn why it failed. The system's certificates come with an
    // empty name, for which the result of that read is ignored.
    if (auto readable = core::ReadFile(file); !file.empty() && !readable) {
      return core::Error::New(fmt::format("tls: {}: {}", what, readable.error().message()));
    }
    return core::Error::New(fmt::format("tls: {} {}: {}", what, file, LibraryError(ec)));
  };
  // TLS 1.2 at least; no compression, no renegotiation.
  ::SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_options(ssl::context::no_compression | ssl::context::default_workarounds, ec);
  ::SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION);
  // A ca_file replaces the system's certificates and does not add to them. It is loaded even when
  // verification is off, so a bad file still fails Make.
  if (options.ca_file.empty()) {
    ctx.set_default_verify_paths(ec);
    if (ec) return fault("the system's certificates", "");
  } else {
    ctx.load_verify_file(options.ca_file, ec);
    if (ec) return fault("ca_file", options.ca_file);
  }
  // A cert_file alone is accepted, and the key is then read from that same file. A key_file alone
  // is refused.
  if (options.cert_file.empty() != options.key_file.empty() && options.cert_file.empty()) {
    return core::Error::New("tls: key_file " + options.key_file + " is given without a cert_file");
  }
  if (!options.cert_file.empty()) {
    // The key first: a certificate loaded after it that does not match
    // leaves the pair unusable, which the check below names.
    const std::string& key = options.key_file.empty() ? options.cert_file : options.key_file;
    ctx.use_private_key_file(key, ssl::context::pem, ec);
    if (ec) return fault("key_file", key);
    ctx.use_certificate_chain_file(options.cert_file, ec);
    if (ec) return fault("cert_file", options.cert_file);
    if (::SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
      ::ERR_clear_error();
      return core::Error::New(
          fmt::format("tls: key_file {} does not match cert_file {}", key, options.cert_file));
    }
  }
  // This mode covers the certificate chain. The name it must carry is set per connection, so a
  // verified connection has to pass through Prepare before its handshake.
  ctx.set_verify_mode(options.verify ? ssl::verify_peer : ssl::verify_none, ec);
  return made;
}

boost::system::error_code ClientContext::Prepare(ssl_st* ssl, const std::string& name) const {
  // Parsing serves as a test: a failure means a host name, a success an IP address.
  boost::system::error_code not_literal;
  (void)boost::asio::ip::make_address(name, not_literal);
  const bool literal = !not_literal;
  // Servers that host several names pick their certificate by it; an
  // address is never sent.
  if (!literal && !name.empty() && ::SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    ::ERR_clear_error();
    return boost::asio::ssl::error::make_error_code(boost::asio::ssl::error::unspecified_system_error);
  }
  if (!verify_) return {};
  // The parameters belong to `ssl` and are not freed here. The flag below makes "*" stand for a
  // whole label, so a pattern such as "w*.example" does not match.
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Certificates list addresses and host names as different kinds of entry, so each needs its own
  // setter.
  const int set = literal ? ::X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                          : ::X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  if (set != 1) {
    ::ERR_clear_error();
    return boost::asio::ssl::error::make_error_code(boost::asio::ssl::error::unspecified_system_error);
  }
  return {};
}

std::string ClientContext::FailureText(ssl_st* ssl, const boost::system::error_code& ec) {
  std::string text = asiox::ErrorText(ec);
  if (ec == boost::asio::ssl::error::stream_truncated) text = "the server closed the connection without closing TLS";
  // The handshake error alone does not say what was wrong with the certificate, so the
  // verification result is added. With a null `ssl` just the text of `ec` is given.
  const long verified = ssl ? ::SSL_get_verify_result(ssl) : X509_V_OK;
  if (verified != X509_V_OK) text += fmt::format(": {}", ::X509_verify_cert_error_string(verified));
  return text;
}

}  // namespace tls
