/*
 * Builds a sandbox from Linux namespaces and tmpfs mounts, and has file helpers for tests that run
 * in it. EnterSandbox must come first, since SealFilesystem changes whatever mount namespace the
 * process is in. Both stop at the first failure and leave the earlier steps in place.
 */
#include "tests/support/namespace_sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string EnterSandbox() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return Failed("unshare");
  // A new mount namespace may still share mount events with the old one; without this, the mounts
  // below could show up on the machine itself.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failed("make / private");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Loopback starts down in a new network namespace. The flags are read first and written back
  // with IFF_UP added, so the others keep their values.
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)) {
    // The text is made before the close, which could overwrite errno.
    std::string err = Failed("loopback up");
    ::close(fd);
    return err;
  }
  ::close(fd);
  for (const char* dir : {"/etc/orvan-exporter", "/var/log"}) {
    ::mkdir(dir, 0755);  // only where it is missing; the mount hides what is there
    if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755,size=64m") != 0) return Failed(dir);
  }
  return "";
}

std::string SealFilesystem() {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  // Must come before the mounts below, or the fresh folders would become read-only too.
  if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) return Failed("read-only /");
  // /tmp also holds a copy of the program under test (about 90 MB when
  // built with sanitizers).
  for (const char* dir : {"/etc/orvan-exporter", "/var/log", "/tmp"}) {
    const char* options = std::string_view(dir) == "/tmp" ? "mode=0755,size=512m" : "mode=0755,size=64m";
    if (::mount("tmpfs", dir, "tmpfs", 0, options) != 0) return Failed(dir);
  }
  return "";
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << contents;
  return static_cast<bool>(f);
}

// A file that cannot be opened reads as empty, so WaitForFileContaining can start before the file
// exists.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WaitForFileContaining(const std::string& path, const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(needle) != std::string::npos) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace testsupport
