// Two tables of the Unicode Character Database (15.0), generated into
// unicode_tables.cpp by tools/unicode/generate_tables.py: the graphic code
// points, and the simple lower-case mapping. Both are sorted and their
// entries never overlap, for a binary search. Constant; thread-safe.
#pragma once

#include <cstdint>
#include <span>

namespace core::unicode {

// Code points first..last, all of the general categories L, M, N, P or S.
struct GraphicRange {
  char32_t first;
  char32_t last;
};
extern const std::span<const GraphicRange> kGraphic;

// The code points first, first + stride, ... up to last each lower-case to
// themselves plus `delta`; the code points in between are not in the run.
struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t stride;
  int32_t delta;
};
extern const std::span<const LowerRun> kLower;

}  // namespace core::unicode
