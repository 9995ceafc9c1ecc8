// Decompression for tests: gzip and zstd bodies back to their text, with a
// test failure when a body is not one whole stream.
#pragma once

#include "platform/prom/test_gunzip.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>

namespace prom::testing {

inline std::string Gunzip(std::string_view data) {
  std::optional<std::string> out = GunzipWhole(data);
  EXPECT_TRUE(out.has_value()) << "not one whole gzip stream, or trailing bytes after it";
  return out.value_or("");
}

inline std::string Unzstd(std::string_view data) {
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  std::string out(size, '\0');
  const size_t n = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

}  // namespace prom::testing
