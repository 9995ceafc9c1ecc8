#include "platform/prom/compress.h"

#include "platform/prom/test_decode.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(PromCompress, RoundTrips) {
  std::string big;
  for (int i = 0; i < 20000; i++) big += "zookeeper_packets_received " + std::to_string(i * 7919) + "\n";
  for (const std::string& input : {std::string(), std::string("x"), big}) {
    auto gz = Compress(input, Encoding::kGzip);
    ASSERT_TRUE(gz) << gz.error().message();
    ASSERT_GE(gz->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);  // gzip magic, not a raw zlib stream
    EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
    // The header's extra flags: 4 for the fastest level, 2 for the best, 0
    // for zlib's default level, the one answers are compressed at.
    ASSERT_GE(gz->size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>((*gz)[8]), 0);
    EXPECT_EQ(testing::Gunzip(*gz), input);

    auto zs = Compress(input, Encoding::kZstd);
    ASSERT_TRUE(zs) << zs.error().message();
    EXPECT_EQ(testing::Unzstd(*zs), input);

    EXPECT_EQ(Compress(input, Encoding::kIdentity).value(), input);
  }
  EXPECT_LT(Compress(big, Encoding::kGzip)->size(), big.size() / 4);
  EXPECT_LT(Compress(big, Encoding::kZstd)->size(), big.size() / 4);
}

}  // namespace
}  // namespace prom
