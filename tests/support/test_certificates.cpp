/*
 * Runs the certificate script through Process and turns its outcome into an error text, empty on
 * success. TestCertificates gives the script a new temporary folder and deletes that folder on
 * destruction.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "tests/support/process.h"

namespace testsupport {

std::string MakeTestCertificates(const std::string& dir) {
  Process script("/bin/bash", {QS_MAKE_TEST_CERTS_SCRIPT, dir});
  // It takes about a second; the deadline only keeps a hung tool from
  // hanging the test.
  const ExitStatus status = script.Wait(std::chrono::seconds(60));
  if (status.code == 0) return "";
  std::string error = script.Stderr();
  // Tested before the signal, because a script killed at the deadline also ends by one. Both texts
  // follow whatever the script wrote to standard error.
  if (status.timed_out) {
    error += "make_test_certs.sh did not finish within 60 s";
  } else if (status.signal != 0) {
    error += "make_test_certs.sh ended by signal " + std::to_string(status.signal);
  } else if (error.empty()) {
    error = "make_test_certs.sh exited with status " + std::to_string(status.code);
  }
  return error;
}

TestCertificates::TestCertificates() {
  char dir_template[] = "/tmp/qs-certificates-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    error_ = "cannot make a temporary folder for the certificates";
    return;
  }
  dir_ = dir_template;
  error_ = MakeTestCertificates(dir_);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // dir_ stays empty when mkdtemp failed, and then there is nothing to remove.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testsupport
