// ParseMetrics and CannotFailToParse done the plain way, a line and a byte
// at a time, with none of their quick paths: what the two must agree with
// on every input, kept for the tests and the fuzz target that compare them.
#pragma once

#include <string_view>

#include "src/metrics/reply_parser.h"

namespace metrics {

// Each line split by FieldsOfLine's general code, as ParseMetrics does with
// the lines that are not of the usual form.
core::Result<Metrics> ParseMetricsLineByLine(std::string_view reply, logger::HeldLines* held = nullptr);

// The byte-wise look at every byte of `reply`.
bool CannotFailToParseByteByByte(std::string_view reply);

}  // namespace metrics
