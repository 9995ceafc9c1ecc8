/*
 * Builds the PNG in memory: EncodePng lays out the enlarged rows, ZlibStored wraps them in a zlib
 * stream, and Chunk frames each part with its length and checksum. The chunk order is fixed by the
 * format: header first, end marker last. Two checksums apply: Adler-32 covers the raw rows inside
 * the stream, CRC-32 the chunk around it.
 */
#include "tools/icon/png.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace icon {
namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < size; i++) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

uint32_t Adler32(const std::vector<uint8_t>& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t v : data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void BigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
  BigEndian32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so the start is taken after the length is
  // written.
  size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  BigEndian32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  // The body runs at least once, so empty input still gives the final block that a deflate stream
  // must have.
  do {
    // A stored block holds its length in 16 bits, hence the cap. At scale 8 the rows take 256 * (1
    // + 256 * 4) = 262400 bytes: four full blocks and a last one of 260.
    size_t n = std::min<size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    // The format wants the length repeated with its bits inverted.
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  BigEndian32(z, Adler32(raw));
  return z;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Pixels& pixels, int scale) {
  const uint32_t side = static_cast<uint32_t>(kSize * scale);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < side; y++) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < side; x++) {
      const Rgba& p = At(pixels, static_cast<int>(x) / scale, static_cast<int>(y) / scale);
      raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
    }
  }
  std::vector<uint8_t> header;
  BigEndian32(header, side);
  BigEndian32(header, side);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, no interlace

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", ZlibStored(raw));
  Chunk(out, "IEND", {});
  return out;
}

}  // namespace icon
