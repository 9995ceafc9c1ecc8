// Content negotiation for the exposition: the format and name-escaping
// scheme from an Accept header, the compression from an Accept-Encoding
// header. Malformed parts of a header are ignored; an empty header is the
// same as none. OpenMetrics is never offered. Pure functions.
#pragma once

#include "platform/prom/escaping.h"

#include <string>
#include <string_view>

namespace prom {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

struct ContentFormat {
  Format format = Format::kText;
  EscapingScheme escaping = EscapingScheme::kUnderscores;

  // The media type followed by "; escaping=<scheme>".
  std::string ContentType() const;
};

// Tries the media ranges in order of quality, then of specificity
// (type/subtype before type/* before */*), header order among equals; ranges
// of quality 0 are tried too, last. The first range that is text/plain
// (no version, or version 0.0.4) or application/vnd.google.protobuf with
// proto=io.prometheus.client.MetricFamily and encoding delimited, text or
// compact-text decides; wildcards match none of them; without a match, text.
// The escaping scheme is the last valid "escaping" parameter among the ranges
// tried up to and including the deciding one; "underscores" without one.
ContentFormat NegotiateFormat(std::string_view accept);

enum class Encoding { kIdentity, kGzip, kZstd };

// "identity", "gzip", "zstd".
std::string_view EncodingName(Encoding encoding);

// Among identity, gzip and zstd, the one with the highest quality over the
// entries that name it exactly (letter case included) or "*"; at equal
// quality the earlier of the three. Identity when nothing matches or the
// best quality is 0.
Encoding NegotiateEncoding(std::string_view accept_encoding);

}  // namespace prom
