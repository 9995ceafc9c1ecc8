// EnterSandbox: moves the calling process into a network namespace of its own
// (loopback up) and a private mount namespace with empty temporary folders
// over /etc/orvan-exporter and /var/log, so that a test may use the fixed
// port and the fixed paths without clashing with other tests or touching the
// machine's files. Programs started afterwards inherit the sandbox.
// REQUIRES: root, and a single-threaded process at the time of the call.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// Returns an empty text on success, else what failed.
std::string EnterSandbox();

// Within the sandbox: makes every mount read-only, then puts fresh empty
// writable folders over /etc/orvan-exporter, /var/log and /tmp, so that a
// program told to write anywhere else fails instead of changing the machine's
// files. Returns an empty text on success, else what failed.
std::string SealFilesystem();

// Writes a file (creating or truncating it); false on failure.
bool WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// Waits until the file holds `needle`.
bool WaitForFileContaining(const std::string& path, const std::string& needle,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
