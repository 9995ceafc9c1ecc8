/*
 * Checks the built-in icon both as an HTTP answer and as an ICO file. Le decodes the little-endian
 * header fields, and the last test walks the pixels and the mask side by side. The fixed offsets
 * hold only for a single 32 by 32 image with 32-bit pixels.
 */
#include "src/server/head.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace server {
namespace {

// Goes from the highest byte down, so the bytes 40, 0, 0, 0 give 40. The cast to uint8_t stops
// bytes from 0x80 up from sign-extending. The caller keeps `at` + `bytes` within `b`.
uint32_t Le(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(FaviconTest, AnswersTheIconToAnyRequest) {
  favicon icon;
  const std::pair<const char*, const char*> requests[] = {
      {"GET", "/favicon.ico"}, {"HEAD", "/favicon.ico"}, {"POST", "/favicon.ico?x"}, {"PUT", "/other"}};
  for (const auto& [method, target] : requests) {
    http::Request req;
    req.method = method;
    req.target = target;
    http::Response r = icon.ServeHTTP(req);
    EXPECT_EQ(r.status, 200) << method << " " << target;
    EXPECT_EQ(r.Get("Content-Type"), "image/x-icon");
    EXPECT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.body, FaviconBytes());
  }
}

TEST(FaviconTest, IsOne32By32ImageOf32BitsInAnIcoFile) {
  std::string_view ico = FaviconBytes();
  // 22 bytes of directory, 40 of bitmap header, 4096 of pixels and 32 * 4 = 128 of mask. A wrong
  // size ends the test here, before the reads at fixed offsets.
  ASSERT_EQ(ico.size(), 4286u);
  // The explicit length matters: without it the literal would end at its first zero byte.
  EXPECT_EQ(ico.substr(0, 6), std::string_view("\0\0\1\0\1\0", 6));

  struct Field {
    const char* name;
    size_t at;
    int bytes;
    uint32_t want;
  } fields[] = {
      // directory entry
      {"width", 6, 1, 32},
      {"height", 7, 1, 32},
      {"palette colours", 8, 1, 0},
      {"reserved", 9, 1, 0},
      {"planes", 10, 2, 1},
      {"bits per pixel", 12, 2, 32},
      {"image bytes", 14, 4, 4264},
      {"image offset", 18, 4, 22},
      // bitmap header
      {"header size", 22, 4, 40},
      {"bitmap width", 26, 4, 32},
      {"bitmap height (colour and mask)", 30, 4, 64},
      {"bitmap planes", 34, 2, 1},
      {"bitmap bits per pixel", 36, 2, 32},
      {"compression", 38, 4, 0},
      {"pixel bytes", 42, 4, 4096},
      {"colours used", 54, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(Le(ico, f.at, f.bytes), f.want) << f.name;
}

TEST(FaviconTest, MaskMarksExactlyTheTransparentPixels) {
  std::string_view ico = FaviconBytes();
  ASSERT_EQ(ico.size(), 4286u);
  const size_t pixels = 22 + 40, mask = pixels + 4096;
  int transparent = 0, opaque = 0;
  for (int row = 0; row < 32; row++) {  // bottom row first
    for (int x = 0; x < 32; x++) {
      // Four bytes per pixel with alpha last, hence the + 3.
      auto alpha = static_cast<uint8_t>(ico[pixels + static_cast<size_t>(row * 32 + x) * 4 + 3]);
      auto bits = static_cast<uint8_t>(ico[mask + static_cast<size_t>(row * 4 + x / 8)]);
      // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of the row's second byte.
      bool masked = bits & (0x80 >> (x % 8));
      EXPECT_EQ(masked, alpha == 0) << "row " << row << " x " << x;
      transparent += alpha == 0;
      opaque += alpha == 255;
    }
  }
  // A round badge: clear corners around an opaque middle.
  EXPECT_GT(transparent, 100);
  EXPECT_GT(opaque, 600);
  // Indexes 0, 31, 992 and 1023 are the ends of the first and last rows.
  for (size_t corner : {size_t{0}, size_t{31}, size_t{31 * 32}, size_t{32 * 32 - 1}}) {
    EXPECT_EQ(static_cast<uint8_t>(ico[pixels + corner * 4 + 3]), 0) << "corner pixel " << corner;
  }
}

}  // namespace
}  // namespace server
