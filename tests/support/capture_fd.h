// CaptureFd: redirects a file descriptor (1 or 2) into a pipe for the life of
// the object; Take() restores the descriptor and returns what was written.
#pragma once

#include <string>
#include <thread>

namespace testsupport {

class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  std::string Take();

 private:
  int fd_;
  int saved_ = -1;
  int read_end_ = -1;
  std::string data_;
  std::thread reader_;
  bool taken_ = false;
};

}  // namespace testsupport
