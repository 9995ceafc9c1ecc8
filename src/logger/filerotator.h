// FileRotator: the log file in file mode. Appends each line to the active
// file; before each write it checks the file's size (before the new bytes)
// and age against the limits, strictly, and when one is passed shifts
// base_path_.1..3 up by one, deletes base_path_.4, renames the active file to
// base_path_.1 and starts a new one. At most five files exist. A path that is
// not a regular file (a device such as /dev/null, a FIFO, a terminal) is
// written to and never rotated: a rename would move the device's name away
// and leave a regular file in its place.
//
// The active file keeps its descriptor until it has been renamed. A rotation
// that fails before that (a numbered file or the path that cannot be moved)
// leaves it open: the line goes into it, "Failed to rotate log, <reason>" is
// reported on standard error, and the rotation is tried again once the limits
// are passed anew, without shifting the numbered files a second time. A
// failure to close or to create the new file loses the line and leaves no
// file; the next write opens the path again. When the active file was deleted
// or moved away from outside, the rotation only starts a new file at the
// path. After Close every write fails. A line that goes in only in part (a
// full disk) is cut off again, so no torn line stays in a regular file.
//
// Not thread-safe: the logger calls it under its mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/duration.h"
#include "platform/core/error.h"
#include "src/logger/logger.h"
#include "src/logger/record.h"

namespace logger {

class FileRotator : public LogWriter {
 public:
  // Creates the directory of `path` (mode 0755, with its parents) when it is
  // missing; opens no file yet.
  FileRotator(std::string path, int64_t max_size, core::Duration max_age);
  ~FileRotator() override;

  // The logger's output: one line per call.
  core::Error Write(std::string_view bytes) override;
  // Writes and returns the count the file took (0 when a step before the
  // write failed) and the failure; with the whole line taken, the failure is
  // that of a rotation the active file outlived.
  std::pair<size_t, core::Error> WriteCounted(std::string_view bytes);
  core::Error Close();

  // base_path_ for 0, "base_path_.n" for n >= 1.
  std::string LogPath(int n) const;
  static constexpr int kKeepFiles = 5;

 private:
  core::Error SetUpCurrent();
  bool ShouldRotate() const;
  core::Error Rotate();
  core::Error ShiftNumberedFiles();
  core::Error Reopen();  // closes the active file and creates a new one
  core::Error CreateActive();
  // Cuts the last `count` bytes off a regular active file; false if it could not.
  bool CutOffLast(size_t count);

  std::string base_path_;
  int64_t max_size_;
  core::Duration max_age_;
  // The active file: none (no handle), open (fd >= 0) or a closed handle.
  enum class Handle { kNone, kOpen, kClosed } state_ = Handle::kNone;
  int fd_ = -1;
  int64_t size_ = 0;
  bool rotatable_ = true;  // the active file is a regular file
  Clock::time_point start_time_;
  int keep_files_ = kKeepFiles;
  bool shifted_ = false;  // the last attempt shifted the numbered files, then failed
};

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t max_size, core::Duration max_age);

}  // namespace logger
