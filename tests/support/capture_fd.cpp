/*
 * Swaps a descriptor for a pipe's write end and drains the pipe on a thread, so that a full pipe
 * does not block whoever writes.
 */
#include "tests/support/capture_fd.h"

#include <unistd.h>

namespace testsupport {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  int p[2];
  if (::pipe(p) != 0) return;
  saved_ = ::dup(fd_);
  ::dup2(p[1], fd_);
  ::close(p[1]);
  read_end_ = p[0];
  reader_ = std::thread([this] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end_, buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
  });
}

CaptureFd::~CaptureFd() { Take(); }

std::string CaptureFd::Take() {
  if (!taken_ && saved_ >= 0) {
    taken_ = true;
    ::dup2(saved_, fd_);  // closes the pipe's last write end
    ::close(saved_);
    // The reader appends to data_ without a lock, so it must end before data_ is copied.
    reader_.join();
    ::close(read_end_);
  }
  return data_;
}

}  // namespace testsupport
