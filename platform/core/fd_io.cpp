#include "platform/core/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core {

Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const char* name = fd == 1 ? "/dev/stdout" : fd == 2 ? "/dev/stderr" : "file";
      return Error::FromErrno(fmt::format("write {}: ", name), errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New(fmt::format("open {}: {}", path, SystemReason(errno)));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int errnum = errno;
      ::close(fd);
      return Error::New(fmt::format("read {}: {}", path, SystemReason(errnum)));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kMaxReadFileBytes) {
      ::close(fd);
      return Error::New(fmt::format("read {}: {}", path, SystemReason(EFBIG)));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace core
