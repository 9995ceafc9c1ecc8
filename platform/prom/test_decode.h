// Decoders for tests: the length-delimited protobuf exposition back to
// MetricFamily messages, and (test_decompress.h) gzip and zstd bodies back to
// text. A program that links the generated messages must not load the
// protobuf module, which holds its own copy of them.
#pragma once

#include "platform/prom/metrics.pb.h"
#include "platform/prom/test_decompress.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prom::testing {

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
