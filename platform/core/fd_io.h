// Writing whole buffers to file descriptors, retrying after interruptions
// and partial writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace core {

// Writes every byte of `bytes` to `fd`. The error names the descriptor and the
// system's reason ("write /dev/stderr: no space left on device").
Error WriteAll(int fd, std::string_view bytes);

// The whole contents of a file of at most kMaxReadFileBytes. Errors read
// "open <path>: <reason>" or "read <path>: <reason>" (a directory fails at
// the read; a longer file or an endless one such as /dev/zero with "file too
// large").
inline constexpr size_t kMaxReadFileBytes = size_t{16} << 20;
Result<std::string> ReadFile(const std::string& path);

}  // namespace core
