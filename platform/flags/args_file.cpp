#include "platform/flags/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/text.h"

namespace flags {

core::Result<std::string> ReadArgumentsFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return core::Error::New("failed to open arguments file " + core::Quote(path) + ": " + core::SystemReason(errno));
  }
  std::string contents;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return core::Error::New("failed to read arguments from " + core::Quote(path) + ": " + core::SystemReason(err));
    }
    if (n == 0) break;
    contents.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return contents;
}

std::vector<std::string> ArgumentLines(std::string_view contents) {
  std::vector<std::string> lines;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace flags
