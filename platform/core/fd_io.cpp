#include "platform/core/fd_io.h"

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

}  // namespace core
