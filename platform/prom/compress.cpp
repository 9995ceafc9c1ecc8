#include "platform/prom/compress.h"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <limits>
#include <memory>

namespace prom {
namespace {

// The compressed body, copied out of a thread's scratch room at its size;
// room beyond a scrape's worth is given back.
std::string TakeFrom(std::string& scratch, size_t size) {
  std::string out(scratch.data(), size);
  if (scratch.capacity() > (size_t{1} << 20)) std::string().swap(scratch);
  return out;
}

// One compressor per thread, reset between bodies: setting one up costs far
// more than compressing a scrape-sized body.
class GzipStream {
 public:
  static constexpr int kLevel = Z_BEST_SPEED;
  static constexpr int kMemoryLevel = 5;

  GzipStream() {
    // The fastest level: on a scrape-sized body it does a third less work
    // than zlib's default for a body about 6 % larger (591 bytes against
    // 558 for a standalone server's 2.3 kB). 15 window bits, plus 16 for
    // the gzip header and trailer. Memory level 5, not zlib's 8: each reset
    // clears the match index, which at 8 (64 KiB) is about an eighth of the
    // work of compressing a scrape-sized body; a body of a few kilobytes
    // compresses to the same size with the smaller index, and one of tens of
    // kilobytes hardly differs.
    ok_ = deflateInit2(&zs_, kLevel, Z_DEFLATED, 15 + 16, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipStream() {
    if (ok_) deflateEnd(&zs_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  core::Result<std::string> Compress(std::string_view data) {
    if (!ok_ || deflateReset(&zs_) != Z_OK) return core::Error::New("gzip: cannot start the compressor");
    scratch_.resize(deflateBound(&zs_, static_cast<uLong>(data.size())) + 32);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    zs_.next_out = reinterpret_cast<Bytef*>(scratch_.data());
    zs_.avail_out = static_cast<uInt>(scratch_.size());
    const int rc = deflate(&zs_, Z_FINISH);
    if (rc != Z_STREAM_END) return core::Error::New(fmt::format("gzip: compression failed ({})", rc));
    return TakeFrom(scratch_, zs_.total_out);
  }

 private:
  z_stream zs_{};
  std::string scratch_;  // the worst case's room, kept for the next body
  bool ok_ = false;
};

core::Result<std::string> Gzip(std::string_view data) {
  thread_local GzipStream stream;
  return stream.Compress(data);
}

core::Result<std::string> Zstd(std::string_view data) {
  // Reused per thread for the same reason as the gzip stream.
  thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  thread_local std::string scratch;
  if (!cctx) return core::Error::New("zstd: cannot start the compressor");
  scratch.resize(ZSTD_compressBound(data.size()));
  const size_t n =
      ZSTD_compressCCtx(cctx.get(), scratch.data(), scratch.size(), data.data(), data.size(), kZstdFastestLevel);
  if (ZSTD_isError(n)) return core::Error::New(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
  return TakeFrom(scratch, n);
}

}  // namespace

core::Result<std::string> Compress(std::string_view data, Encoding encoding) {
  if (data.size() > std::numeric_limits<uInt>::max() / 2) return core::Error::New("compress: body too large");
  switch (encoding) {
    case Encoding::kGzip: return Gzip(data);
    case Encoding::kZstd: return Zstd(data);
    case Encoding::kIdentity: break;
  }
  return std::string(data);
}

}  // namespace prom
