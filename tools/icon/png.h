// EncodePng: a PNG file of a picture enlarged `scale` times (each pixel a
// square block), for looking at the icon; the image data is stored without
// compression.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/icon/pixels.h"

namespace icon {

std::vector<uint8_t> EncodePng(const Pixels& pixels, int scale);

}  // namespace icon
