// EncodeIco: packs a picture as an ICO file with one 32 by 32 image of 32
// bits per pixel: the 6-byte header, one 16-byte directory entry, a 40-byte
// bitmap header (height 64: colour and mask halves), the pixels as blue,
// green, red, alpha with the bottom row first, and the 1-bit transparency
// mask (set where a pixel is fully transparent). 4286 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/icon/pixels.h"

namespace icon {

inline constexpr std::size_t kIcoFileSize = 4286;

std::vector<uint8_t> EncodeIco(const Pixels& pixels);

}  // namespace icon
