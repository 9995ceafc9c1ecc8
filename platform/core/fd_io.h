// Writing whole buffers to file descriptors, retrying after interruptions
// and partial writes.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace core {

// Writes every byte of `bytes` to `fd`. The error names the descriptor and the
// system's reason ("write /dev/stderr: no space left on device").
Error WriteAll(int fd, std::string_view bytes);

}  // namespace core
