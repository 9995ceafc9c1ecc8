// Reading option values from their command-line text, one reader per kind.
//
// Failures carry the reader's own description of the fault, which the
// parser shows as the error text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"
#include "platform/flags/option.h"

namespace flags {

// A decimal floating-point text ("100", "-2.5", ".5", "1e3", "+7") truncated
// toward zero. Refuses other syntax (hexadecimal, "inf", "nan", blanks) and
// values outside int64.
core::Result<int64_t> ParseNumber(std::string_view text);

// The value of `text` for an option declared as `decl`. A switch reads
// "true" or "false"; a number above the declared maximum is refused with an
// error naming the option and the limit.
core::Result<Value> ReadValue(const Declaration& decl, std::string_view text);

}  // namespace flags
