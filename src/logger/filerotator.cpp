#include "src/logger/filerotator.h"
#include "src/texts/fixed_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace logger {
namespace {

constexpr std::string_view kFileAlreadyClosed = "file already closed";

core::Error PathError(std::string_view op, std::string_view path, int errnum) {
  return core::Error::New(fmt::format("{} {}: {}", op, path, core::SystemReason(errnum)));
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with the given mode.
void MakeDirectories(const std::string& dir, mode_t mode) {
  for (size_t pos = 1; pos <= dir.size(); pos++) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string prefix = dir.substr(0, pos);
      if (!prefix.empty()) ::mkdir(prefix.c_str(), mode);
    }
  }
}

static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>);

// The file's last change; one beyond the clock's reach (some 292 years from
// 1970 either way) stands at that end of the clock.
Clock::time_point ModificationTime(const struct stat& st) {
  int64_t ns;
  if (__builtin_mul_overflow(int64_t{st.st_mtim.tv_sec}, int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, int64_t{st.st_mtim.tv_nsec}, &ns)) {
    return st.st_mtim.tv_sec < 0 ? Clock::time_point::min() : Clock::time_point::max();
  }
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

// now - start, held at the longest span either way when it would overflow.
int64_t ElapsedNanoseconds(Clock::time_point now, Clock::time_point start) {
  int64_t elapsed;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), start.time_since_epoch().count(), &elapsed)) {
    return start > now ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return elapsed;
}

}  // namespace

FileRotator::FileRotator(std::string path, int64_t max_size, core::Duration max_age)
    : base_path_(std::move(path)), max_size_(max_size), max_age_(max_age) {
  std::string dir = DirectoryOf(base_path_);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) MakeDirectories(dir, 0755);
}

FileRotator::~FileRotator() {
  if (state_ == Handle::kOpen) ::close(fd_);
}

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size, core::Duration max_age) {
  return std::make_shared<FileRotator>(std::move(path), max_size, max_age);
}

std::string FileRotator::LogPath(int n) const {
  return n == 0 ? base_path_ : base_path_ + "." + std::to_string(n);
}

core::Error FileRotator::Write(std::string_view bytes) {
  auto [written, err] = WriteCounted(bytes);
  if (err && written == bytes.size()) {
    // The line is in the file that could not be rotated: nothing is lost.
    (void)FdWriter(2).Write(fmt::format(texts::kLogRotateFailed, err));  // standard error is the last resort
    return {};
  }
  return err;
}

std::pair<size_t, core::Error> FileRotator::WriteCounted(std::string_view bytes) {
  if (core::Error err = SetUpCurrent()) return {0, err};
  core::Error rotation;
  if (ShouldRotate()) {
    rotation = Rotate();
    if (rotation) {
      if (state_ != Handle::kOpen) return {0, rotation};
      // The file that could not be moved aside takes the line, and the
      // rotation is tried again once the limits are passed anew.
      size_ = 0;
      start_time_ = Clock::now();
    }
  }
  if (state_ != Handle::kOpen) {
    return {0, core::Error::New(fmt::format("write {}: {}", base_path_, kFileAlreadyClosed))};
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int errnum = n < 0 ? errno : EIO;
      // A full disk takes what fits: the next line must not begin glued to
      // a torn one.
      if (written > 0 && CutOffLast(written)) written = 0;
      return {written, PathError("write", base_path_, errnum)};
    }
    written += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(written);
  return {written, rotation};
}

bool FileRotator::CutOffLast(size_t count) {
  if (!rotatable_) return false;
  off_t end = ::lseek(fd_, 0, SEEK_CUR);
  off_t start = end - static_cast<off_t>(count);
  // A file this rotator created is not in append mode: the offset goes back too.
  return end >= 0 && start >= 0 && ::ftruncate(fd_, start) == 0 && ::lseek(fd_, start, SEEK_SET) == start;
}

core::Error FileRotator::Close() {
  if (state_ == Handle::kNone) return {};
  if (state_ == Handle::kClosed) return core::Error::New(fmt::format("close {}: {}", base_path_, kFileAlreadyClosed));
  state_ = Handle::kClosed;
  if (::close(fd_) != 0) {
    fd_ = -1;
    return PathError("close", base_path_, errno);
  }
  fd_ = -1;
  return {};
}

core::Error FileRotator::CreateActive() {
  int fd = ::open(base_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    state_ = Handle::kNone;
    return PathError("open", base_path_, errno);
  }
  fd_ = fd;
  state_ = Handle::kOpen;
  size_ = 0;
  rotatable_ = true;
  start_time_ = Clock::now();
  return {};
}

core::Error FileRotator::SetUpCurrent() {
  if (state_ != Handle::kNone) return {};
  struct stat st {};
  if (::stat(base_path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return CreateActive();
    return PathError("stat", base_path_, errno);
  }
  int fd = ::open(base_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", base_path_, errno);
  struct stat opened {};
  rotatable_ = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  fd_ = fd;
  state_ = Handle::kOpen;
  size_ = st.st_size;
  start_time_ = ModificationTime(st);
  return {};
}

bool FileRotator::ShouldRotate() const {
  if (!rotatable_) return false;
  if (size_ > max_size_) return true;
  return ElapsedNanoseconds(Clock::now(), start_time_) > max_age_.ns;
}

core::Error FileRotator::Rotate() {
  if (state_ == Handle::kClosed) return Close();  // closed for good by Close()
  // Deleted or moved away from outside: there is nothing to shift, only a
  // new file to start.
  struct stat active {};
  if (::lstat(base_path_.c_str(), &active) != 0 && errno == ENOENT) return Reopen();
  // The active file stays open until it has its new name, so a failure up to
  // there leaves it open to take the line.
  std::string first = LogPath(1);
  // A shift done by an attempt whose rename then failed is not done again:
  // each retry would delete one more old file.
  if (!shifted_ || ::access(first.c_str(), F_OK) == 0) {
    if (core::Error err = ShiftNumberedFiles()) return err;
    shifted_ = true;
  }
  if (::rename(base_path_.c_str(), first.c_str()) != 0) {
    return core::Error::New(fmt::format("rename {} {}: {}", base_path_, first, core::SystemReason(errno)));
  }
  shifted_ = false;
  return Reopen();
}

core::Error FileRotator::ShiftNumberedFiles() {
  for (int n = keep_files_ - 1; n >= 1; n--) {
    std::string name = LogPath(n);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) continue;
    if (n == keep_files_ - 1) {
      // remove(), not unlink(): an empty directory of that name goes too.
      if (::remove(name.c_str()) != 0) return PathError("remove", name, errno);
    } else {
      std::string next = LogPath(n + 1);
      if (::rename(name.c_str(), next.c_str()) != 0) {
        return core::Error::New(fmt::format("rename {} {}: {}", name, next, core::SystemReason(errno)));
      }
    }
  }
  return {};
}

core::Error FileRotator::Reopen() {
  core::Error closing = Close();
  // The descriptor is released even when close reports a failure; without a
  // file the next write starts again from the path.
  state_ = Handle::kNone;
  if (closing) return closing;
  return CreateActive();
}

}  // namespace logger
