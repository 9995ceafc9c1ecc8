// Throwaway certificates for the TLS tests, made afresh by
// tests/support/make_test_certs.sh (the openssl command line and Java's
// keytool): in the folder given, ca.pem/ca.key and other-ca.pem/other-ca.key
// (two unrelated CAs), server.pem/server.key (signed by ca, for localhost and
// 127.0.0.1), client.pem/client.key (signed by ca),
// other-client.pem/other-client.key (signed by other-ca), and ZooKeeper's
// PKCS12 stores server.p12 and truststore.p12 (password "testpass").
// Every key is EC P-256; every certificate is valid for 10 days.
#pragma once

#include <string>

namespace testsupport {

// Makes the certificates in `dir` (created when missing, earlier files
// replaced). Returns "" on success, else what went wrong (the script's
// standard error).
std::string MakeTestCertificates(const std::string& dir);

// A fresh set in a temporary folder of its own, removed with the object.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // "" when the set was made, else what went wrong.
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  // The path of one of the files, such as "ca.pem".
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string error_;
};

}  // namespace testsupport
