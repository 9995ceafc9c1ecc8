// Writing whole buffers to file descriptors, retrying after interruptions
// and partial writes.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace core {

// Writes every byte of `bytes` to `fd`. The error names the descriptor and the
// system's reason ("write /dev/stderr: no space left on device").
Error WriteAll(int fd, std::string_view bytes);

// The whole contents of a file. Errors read "open <path>: <reason>" or
// "read <path>: <reason>" (a directory fails at the read).
Result<std::string> ReadFile(const std::string& path);

}  // namespace core
