#include "platform/prom/exposition.h"

#include "platform/prom/compress.h"
#include "platform/prom/proto_module.h"
#include "platform/prom/text_encoder.h"

#include <string>

namespace prom {

namespace {

// The format to answer in: a protobuf one only while its module can be used.
ContentFormat Answerable(ContentFormat format) {
  if (format.format != Format::kText && !ProtoModuleReady()) format.format = Format::kText;
  return format;
}

}  // namespace

std::string EncodeFamilies(std::span<const MetricFamily> families, ContentFormat format) {
  switch (Answerable(format).format) {
    case Format::kProtoDelimited: return EncodeProtoFromModule(families, ProtoEncoding::kDelimited, format.escaping);
    case Format::kProtoText: return EncodeProtoFromModule(families, ProtoEncoding::kText, format.escaping);
    case Format::kProtoCompactText:
      return EncodeProtoFromModule(families, ProtoEncoding::kCompactText, format.escaping);
    case Format::kText: break;
  }
  return EncodeText(families, format.escaping);
}

std::string_view Exposition::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

namespace {

// NegotiateFormat, with the answer for the last Accept header seen on this
// thread kept: a scraper sends the same header every time, and its parse
// costs more than the rest of the negotiation.
ContentFormat NegotiateFormatCached(std::string_view accept) {
  struct Last {
    std::string accept;
    ContentFormat format;
    bool set = false;
  };
  static thread_local Last last;
  if (last.set && last.accept == accept) return last.format;
  const ContentFormat format = NegotiateFormat(accept);
  if (accept.size() <= 1024) last = {std::string(accept), format, true};  // a header of any size is negotiated
  return format;
}

}  // namespace

Exposition Expose(std::string_view accept, std::string_view accept_encoding, const Gathered& gathered) {
  Exposition r;
  if (auto err = gathered.error()) {
    r.status = 500;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    r.body = "An error has occurred while serving metrics:\n\n" + err.message() + "\n";
    return r;
  }
  const ContentFormat format = Answerable(NegotiateFormatCached(accept));
  const Encoding encoding = NegotiateEncoding(accept_encoding);
  r.headers.emplace_back("Content-Type", format.ContentType());
  r.body = EncodeFamilies(gathered.families, format);
  if (encoding != Encoding::kIdentity) {
    if (auto compressed = Compress(r.body, encoding)) {
      r.body = std::move(compressed).value();
      r.headers.emplace_back("Content-Encoding", std::string(EncodingName(encoding)));
    }
  }
  return r;
}

boost::asio::awaitable<Exposition> ServeMetrics(const Registry& registry, std::string accept,
                                                std::string accept_encoding) {
  // Encoded and compressed while what the collections deferred still runs;
  // served once that has ended too.
  Exposition exposition;
  co_await registry.Gather([&](const Gathered& gathered) { exposition = Expose(accept, accept_encoding, gathered); });
  co_return exposition;
}

}  // namespace prom
