/*
 * Runs the demo collector's samples through gathering and Expose, and checks the status, headers
 * and body that come out. Demo makes the gathered result for the tests that call Expose directly;
 * the last test goes through the ServeMetrics coroutine instead. Compressed bodies are unpacked
 * before they are compared, so the tests pin the content and not the compressor's exact bytes.
 */
#include "platform/prom/exposition.h"

#include "platform/prom/gather_sync.h"
#include "platform/prom/proto_module.h"
#include "platform/prom/test_collector.h"
#include "platform/prom/test_decompress.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace prom {
namespace {

// The requests checked against this name no escaping scheme, so the default one shows at the end.
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

Gathered Demo() {
  Registry r;
  EXPECT_FALSE(r.Register(std::make_shared<testing::FixedCollector>(testing::DemoSamples())));
  return GatherSync(r);
}

TEST(PromExposition, DefaultsToUncompressedText) {
  Exposition r = Expose("", "", Demo());
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.Header("Content-Type"), kTextType);
  EXPECT_EQ(r.body, testing::kDemoText);
  // Unsupported or malformed asks give the same.
  Exposition odd = Expose("application/openmetrics-text", "br;q=x, identity", Demo());
  // The malformed q drops br and leaves identity; a single header means that no Content-Encoding
  // was sent.
  EXPECT_EQ(odd.headers.size(), 1u);
  EXPECT_EQ(odd.Header("Content-Type"), kTextType);
  EXPECT_EQ(odd.body, testing::kDemoText);
}

TEST(PromExposition, GzipAndZstd) {
  Exposition gz = Expose("text/plain", "gzip, zstd", Demo());
  EXPECT_EQ(gz.status, 200);
  // Both have q 1, and the tie goes to gzip, which is offered before zstd.
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gz.Header("Content-Type"), kTextType);
  EXPECT_EQ(testing::Gunzip(gz.body), testing::kDemoText);

  Exposition zs = Expose("", "gzip;q=0.5, zstd", Demo());
  EXPECT_EQ(zs.Header("Content-Encoding"), "zstd");
  EXPECT_EQ(testing::Unzstd(zs.body), testing::kDemoText);

  // q=0 refuses gzip, which leaves identity.
  Exposition none = Expose("", "gzip;q=0", Demo());
  EXPECT_EQ(none.headers.size(), 1u);
  EXPECT_EQ(none.body, testing::kDemoText);
}

TEST(PromExposition, DelimitedProtobuf) {
  const Gathered g = Demo();
  Exposition r = Expose(
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;escaping=allow-utf-8",
      "gzip", g);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
            "escaping=allow-utf-8");
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  const std::string body = testing::Gunzip(r.body);
  EXPECT_EQ(body, EncodeProtoFromModule(g.families, ProtoEncoding::kDelimited, EscapingScheme::kAllowUtf8));
  // Three families, each its length and that many bytes.
  size_t families = 0;
  for (size_t at = 0; at < body.size(); ++families) {
    // The length is a varint: seven bits a byte, lowest first, with the top bit set while more
    // follow. The bytes AC 02 give 0x2C + (2 << 7) = 300.
    uint64_t size = 0;
    for (int shift = 0; at < body.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(body[at++]);
      size |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) break;
    }
    at += size;
    // A length that runs past the end of the body fails here.
    ASSERT_LE(at, body.size());
  }
  EXPECT_EQ(families, 3u);
}

TEST(PromExposition, GatherErrorsGive500) {
  // Demo's families stay in the result, so the exact bodies below show that an error keeps them
  // out of the answer.
  Gathered one = Demo();
  one.errors.push_back(core::Error::New("collected metric x{} was collected before with the same name and label values"));
  Gathered two = one;
  two.errors.push_back(core::Error::New("second"));
  struct Case {
    const Gathered& gathered;
    const char* body;
  } cases[] = {
      {one,
       "An error has occurred while serving metrics:\n\n"
       "collected metric x{} was collected before with the same name and label values\n"},
      {two,
       "An error has occurred while serving metrics:\n\n"
       "2 error(s) occurred:\n* collected metric x{} was collected before with the same name and label values\n"
       "* second\n"},
  };
  // The request asks for delimited protobuf and gzip, yet the answer is uncompressed plain text:
  // errors bypass the negotiation.
  for (const auto& c : cases) {
    Exposition r = Expose(
        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited", "gzip",
        c.gathered);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Content-Encoding"), "");
  }
}

TEST(PromExposition, ServeMetricsGathersAnew) {
  Registry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<testing::FixedCollector>(testing::DemoSamples())));
  boost::asio::io_context ioc;
  Exposition got;
  // Nothing runs until ioc.run(), and the handler has filled `got` by the time that returns. The
  // registry is declared before ioc and so outlives the coroutine, as ServeMetrics needs.
  boost::asio::co_spawn(ioc, ServeMetrics(registry, "", "zstd"), [&](std::exception_ptr e, Exposition r) {
    EXPECT_FALSE(e);
    got = std::move(r);
  });
  ioc.run();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Encoding"), "zstd");
  EXPECT_EQ(testing::Unzstd(got.body), testing::kDemoText);
}

}  // namespace
}  // namespace prom
