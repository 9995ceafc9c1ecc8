// Decoders for tests: gzip and zstd bodies back to text, and the
// length-delimited protobuf exposition back to MetricFamily messages.
#pragma once

#include "platform/prom/metrics.pb.h"
#include "platform/prom/test_gunzip.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline std::vector<io::prometheus::client::MetricFamily> ParseDelimited(std::string_view data) {
  std::vector<io::prometheus::client::MetricFamily> out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    const auto limit = in.PushLimit(static_cast<int>(size));
    io::prometheus::client::MetricFamily mf;
    EXPECT_TRUE(mf.ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    out.push_back(std::move(mf));
  }
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(data.size())) << "bytes left over";
  return out;
}

}  // namespace prom::testing
