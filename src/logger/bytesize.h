// ParseByteSize: reads a human-readable byte size such as "10MB", "1.5GB",
// "10 mib" or "1,000KB". Units without an i are powers of 1000, those with an
// i powers of 1024; commas in the number are digit-group separators.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace logger {

// Errors: `parsing "<run>": invalid syntax` (or ": value out of range") for
// the number, "unhandled size name: <unit>", "too large: <text>" at 2^64.
core::Result<uint64_t> ParseByteSize(std::string_view text);

}  // namespace logger
