// Pixels: the icon's picture, 32 by 32, rows from the top, each pixel in
// straight (not premultiplied) red, green, blue and alpha.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace icon {

inline constexpr int kSize = 32;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

using Pixels = std::array<Rgba, kSize * kSize>;

inline const Rgba& At(const Pixels& p, int x, int y) { return p[static_cast<std::size_t>(y * kSize + x)]; }

}  // namespace icon
