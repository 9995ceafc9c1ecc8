// Body compression for the exposition: gzip (zlib's gzip wrapper at the
// default level) and zstd (one frame with the content size, at level 1, the
// fastest of zstd's regular levels; the negative levels give up too much of
// the ratio). Identity returns the input unchanged.
#pragma once

#include "platform/core/error.h"
#include "platform/prom/negotiate.h"

#include <string>
#include <string_view>

namespace prom {

inline constexpr int kZstdFastestLevel = 1;

core::Result<std::string> Compress(std::string_view data, Encoding encoding);

}  // namespace prom
