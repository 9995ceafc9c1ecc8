// Writing whole buffers to file descriptors, retrying after interruptions
// and partial writes, and reading whole files of a bounded size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace core {

// Writes every byte of `bytes` to `fd`. The error names the descriptor and the
// system's reason ("write /dev/stderr: no space left on device").
Error WriteAll(int fd, std::string_view bytes);

// Whether reading a file may wait for a peer: kWait opens and reads as the
// system does, so a FIFO holds the caller until a writer comes and writes.
// kNoWait never waits (for callers on an event loop's threads): a FIFO
// without a writer reads as empty, and one whose writer has not written yet
// fails with EAGAIN. Regular files read the same either way.
enum class Waiting { kWait, kNoWait };

// Reads the whole file at `path` into `out`, at most kMaxReadFileBytes: a
// longer file, or an endless one such as /dev/zero, fails with EFBIG. Returns
// 0, or the system's error number with the failing step in `op` ("open" or
// "read"; a directory fails at the read).
inline constexpr size_t kMaxReadFileBytes = size_t{16} << 20;
int ReadWholeFile(const std::string& path, std::string& out, std::string_view& op, Waiting waiting = Waiting::kWait);

// ReadWholeFile with the error "<op> <path>: <reason>" ("read /dev/zero: file
// too large").
Result<std::string> ReadFile(const std::string& path, Waiting waiting = Waiting::kWait);

}  // namespace core
