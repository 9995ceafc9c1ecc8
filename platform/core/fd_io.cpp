/*
 * Writes whole buffers to a descriptor and reads whole files into a string, carrying on after
 * interruptions and short transfers. The reader returns a plain error number and the failing step,
 * from which ReadFile builds its message.
 */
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

int ReadWholeFile(const std::string& path, std::string& out, std::string_view& op, Waiting waiting) {
  out.clear();
  // Set before each system call, so that on failure it names the step that was under way.
  op = "open";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (waiting == Waiting::kNoWait ? O_NONBLOCK : 0));
  if (fd < 0) return errno;
  op = "read";
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    int errnum = 0;
    if (n < 0) {
      // Saved before close(), which may change errno.
      errnum = errno;
    } else if (out.size() + static_cast<size_t>(n) > kMaxReadFileBytes) {
      // Checked before appending, so `out` never exceeds the limit; a file of exactly that size
      // still passes.
      errnum = EFBIG;
    } else if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    ::close(fd);
    return errnum;
  }
}

Result<std::string> ReadFile(const std::string& path, Waiting waiting) {
  std::string data;
  std::string_view op;
  if (int errnum = ReadWholeFile(path, data, op, waiting)) {
    return Error::New(fmt::format("{} {}: {}", op, path, SystemReason(errnum)));
  }
  return data;
}

}  // namespace core
