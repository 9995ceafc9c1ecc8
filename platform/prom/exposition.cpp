#include "platform/prom/exposition.h"

#include "platform/prom/compress.h"
#include "platform/prom/proto_encoder.h"
#include "platform/prom/text_encoder.h"

namespace prom {

std::string EncodeFamilies(std::span<const MetricFamily> families, ContentFormat format) {
  switch (format.format) {
    case Format::kProtoDelimited: return EncodeProto(families, ProtoEncoding::kDelimited, format.escaping);
    case Format::kProtoText: return EncodeProto(families, ProtoEncoding::kText, format.escaping);
    case Format::kProtoCompactText: return EncodeProto(families, ProtoEncoding::kCompactText, format.escaping);
    case Format::kText: break;
  }
  return EncodeText(families, format.escaping);
}

http::Response Expose(std::string_view accept, std::string_view accept_encoding, const Gathered& gathered) {
  if (auto err = gathered.error()) {
    return http::TextError(500, "An error has occurred while serving metrics:\n\n" + err.message());
  }
  const ContentFormat format = NegotiateFormat(accept);
  const Encoding encoding = NegotiateEncoding(accept_encoding);
  http::Response r;
  r.status = 200;
  r.Set("Content-Type", format.ContentType());
  r.body = EncodeFamilies(gathered.families, format);
  if (encoding != Encoding::kIdentity) {
    if (auto compressed = Compress(r.body, encoding)) {
      r.body = std::move(compressed).value();
      r.Set("Content-Encoding", std::string(EncodingName(encoding)));
    }
  }
  return r;
}

boost::asio::awaitable<http::Response> ServeMetrics(const Registry& registry, std::string accept,
                                                   std::string accept_encoding) {
  const Gathered gathered = co_await registry.Gather();
  co_return Expose(accept, accept_encoding, gathered);
}

}  // namespace prom
