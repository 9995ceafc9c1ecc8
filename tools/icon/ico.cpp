#include "tools/icon/ico.h"

namespace icon {
namespace {

void U16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void U32(std::vector<uint8_t>& out, uint32_t v) {
  U16(out, v & 0xffff);
  U16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> EncodeIco(const Pixels& pixels) {
  constexpr uint32_t kHeaderSize = 6, kEntrySize = 16, kInfoSize = 40;
  constexpr uint32_t kColourBytes = kSize * kSize * 4;
  constexpr uint32_t kMaskRowBytes = ((kSize + 31) / 32) * 4;  // rows padded to 32 bits
  constexpr uint32_t kMaskBytes = kMaskRowBytes * kSize;
  constexpr uint32_t kImageBytes = kInfoSize + kColourBytes + kMaskBytes;

  std::vector<uint8_t> out;
  out.reserve(kIcoFileSize);
  // File header: reserved, type 1 (icon), one image.
  U16(out, 0);
  U16(out, 1);
  U16(out, 1);
  // Directory entry: width, height, no palette, reserved, planes, bits per
  // pixel, image size, image offset.
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(0);
  out.push_back(0);
  U16(out, 1);
  U16(out, 32);
  U32(out, kImageBytes);
  U32(out, kHeaderSize + kEntrySize);
  // Bitmap header; the height counts the colour and the mask halves.
  U32(out, kInfoSize);
  U32(out, kSize);
  U32(out, 2 * kSize);
  U16(out, 1);
  U16(out, 32);
  U32(out, 0);  // no compression
  U32(out, kColourBytes);
  U32(out, 0);  // horizontal and vertical resolution: unknown
  U32(out, 0);
  U32(out, 0);  // colours used, colours important: all
  U32(out, 0);
  // Colour pixels, bottom row first.
  for (int y = kSize - 1; y >= 0; y--) {
    for (int x = 0; x < kSize; x++) {
      const Rgba& p = At(pixels, x, y);
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  }
  // Transparency mask, bottom row first, leftmost pixel in the top bit.
  for (int y = kSize - 1; y >= 0; y--) {
    std::vector<uint8_t> row(kMaskRowBytes, 0);
    for (int x = 0; x < kSize; x++) {
      if (At(pixels, x, y).a == 0) row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace icon
