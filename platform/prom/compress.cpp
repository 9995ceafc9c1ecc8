#include "platform/prom/compress.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <limits>
#include <memory>
#include <type_traits>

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
  static constexpr int kLevel = Z_DEFAULT_COMPRESSION;
  static constexpr int kMemoryLevel = 5;

  GzipStream() {
    // zlib's default level; 15 window bits, plus 16 for the gzip header and
    // trailer. Memory level 5, not zlib's 8: each reset clears the match
    // index, which at 8 (64 KiB) is about an eighth of the work of
    // compressing a scrape-sized body; a body of a few kilobytes compresses
    // to the same size with the smaller index, and one of tens of kilobytes
    // hardly differs.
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

// The functions of libzstd the compressor calls. Unless the archive is
// linked in (QS_STATIC_LIBS), the library is loaded by the first body to
// compress with it: Prometheus 2 never asks for zstd, and a service it
// scrapes never maps the library.
struct ZstdFunctions {
  decltype(&ZSTD_createCCtx) create_cctx = nullptr;
  decltype(&ZSTD_freeCCtx) free_cctx = nullptr;
  decltype(&ZSTD_compressBound) compress_bound = nullptr;
  decltype(&ZSTD_compressCCtx) compress_cctx = nullptr;
  decltype(&ZSTD_isError) is_error = nullptr;
  decltype(&ZSTD_getErrorName) error_name = nullptr;
  std::string error;  // why they cannot be used, or ""
};

const ZstdFunctions& Zstd() {
  static const ZstdFunctions functions = [] {
    ZstdFunctions f;
#ifdef QS_ZSTD_LINKED
    f = {&ZSTD_createCCtx, &ZSTD_freeCCtx, &ZSTD_compressBound, &ZSTD_compressCCtx, &ZSTD_isError, &ZSTD_getErrorName, ""};
#else
    void* library = dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);  // kept for the rest of the process
    if (!library) {
      const char* why = dlerror();
      f.error = why ? why : "libzstd.so.1 cannot be loaded";
      return f;
    }
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (!function && f.error.empty()) f.error = std::string("libzstd.so.1 has no ") + name;
    };
    find(f.create_cctx, "ZSTD_createCCtx");
    find(f.free_cctx, "ZSTD_freeCCtx");
    find(f.compress_bound, "ZSTD_compressBound");
    find(f.compress_cctx, "ZSTD_compressCCtx");
    find(f.is_error, "ZSTD_isError");
    find(f.error_name, "ZSTD_getErrorName");
#endif
    return f;
  }();
  return functions;
}

core::Result<std::string> ZstdCompress(std::string_view data) {
  const ZstdFunctions& zstd = Zstd();
  if (!zstd.error.empty()) return core::Error::New("zstd: " + zstd.error);
  // Reused per thread for the same reason as the gzip stream.
  thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(zstd.create_cctx(), zstd.free_cctx);
  thread_local std::string scratch;
  if (!cctx) return core::Error::New("zstd: cannot start the compressor");
  scratch.resize(zstd.compress_bound(data.size()));
  const size_t n =
      zstd.compress_cctx(cctx.get(), scratch.data(), scratch.size(), data.data(), data.size(), kZstdFastestLevel);
  if (zstd.is_error(n)) return core::Error::New(fmt::format("zstd: {}", zstd.error_name(n)));
  return TakeFrom(scratch, n);
}

}  // namespace

core::Result<std::string> Compress(std::string_view data, Encoding encoding) {
  if (data.size() > std::numeric_limits<uInt>::max() / 2) return core::Error::New("compress: body too large");
  switch (encoding) {
    case Encoding::kGzip: return Gzip(data);
    case Encoding::kZstd: return ZstdCompress(data);
    case Encoding::kIdentity: break;
  }
  return std::string(data);
}

}  // namespace prom
