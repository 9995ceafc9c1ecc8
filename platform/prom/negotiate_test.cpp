/*
 * Feeds tables of header values to NegotiateFormat and NegotiateEncoding and compares each outcome
 * with the one written beside it. The format table checks format and escaping together, because
 * the walk over the media ranges that decides the one also collects the other. The remaining
 * checks turn formats into a Content-Type and encodings into their names. The tests share no
 * state, and a failed comparison does not stop its loop, so one run reports each failing row.
 */
#include "platform/prom/negotiate.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

// Ends without a quality or an escaping, so that a row can append ";q=0.3" or ";escaping=dots" and
// have it belong to this same range. Used bare, the range has quality 1, the default in HTTP.
constexpr const char* kDelimited = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

TEST(PromNegotiate, Format) {
  using F = Format;
  using E = EscapingScheme;
  // A std::string because the rows join it to literals with +, which does not work on two
  // character pointers.
  const std::string delim = kDelimited;
  struct Case {
    // Owns its text: many rows are concatenations, and a view of one would dangle once the table
    // is initialized.
    std::string accept;
    // kText is expected both where a text/plain range matched and where nothing did, so this field
    // alone does not tell a match from the fallback.
    F format;
    // Set even where no range matches: the json range with dots and the png range with values tie,
    // are tried in header order, and the later one stays. A malformed range gives nothing: after
    // q=abc its dots are not used.
    E escaping;
  } cases[] = {
      {"", F::kText, E::kUnderscores},
      {"text/plain", F::kText, E::kUnderscores},
      {"text/plain;version=0.0.4", F::kText, E::kUnderscores},
      {"text/plain;version=0.0.3", F::kText, E::kUnderscores},
      {"*/*", F::kText, E::kUnderscores},
      {"application/openmetrics-text", F::kText, E::kUnderscores},
      {"application/json, image/png", F::kText, E::kUnderscores},
      {delim, F::kProtoDelimited, E::kUnderscores},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", F::kProtoText,
       E::kUnderscores},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       F::kProtoCompactText, E::kUnderscores},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", F::kText, E::kUnderscores},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited", F::kText, E::kUnderscores},
      {"application/vnd.google.protobuf; proto=\"io.prometheus.client.MetricFamily\"; encoding=\"delimited\"",
       F::kProtoDelimited, E::kUnderscores},
      {"APPLICATION/Vnd.Google.Protobuf;PROTO=io.prometheus.client.MetricFamily;Encoding=delimited",
       F::kProtoDelimited, E::kUnderscores},
      // What a scraper asks for by default, and with native histograms on.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       F::kText, E::kUnderscores},
      {delim + ",application/openmetrics-text;version=1.0.0;q=0.8,text/plain;version=0.0.4;q=0.4,*/*;q=0.1",
       F::kProtoDelimited, E::kUnderscores},
      // Quality first, then specificity, then header order.
      {"text/plain;q=0.5, " + delim, F::kProtoDelimited, E::kUnderscores},
      {delim + ";q=0.3, text/plain;q=0.4", F::kText, E::kUnderscores},
      {"text/plain, " + delim, F::kText, E::kUnderscores},
      {delim + ", text/plain", F::kProtoDelimited, E::kUnderscores},
      // Ranges of quality 0 come last but still count; malformed ranges are skipped.
      {delim + ";q=0", F::kProtoDelimited, E::kUnderscores},
      {"text/plain;q=0, " + delim + ";q=0", F::kText, E::kUnderscores},
      {"text/plain;q=2, " + delim + ";q=0.1", F::kProtoDelimited, E::kUnderscores},
      {"text/plain;q=abc;escaping=dots", F::kText, E::kUnderscores},
      {"garbage, /x, */plain, " + delim, F::kProtoDelimited, E::kUnderscores},
      {",,; ;," + delim + ",", F::kProtoDelimited, E::kUnderscores},
      // The escaping parameter.
      {"text/plain;escaping=allow-utf-8", F::kText, E::kAllowUtf8},
      {"text/plain;escaping=dots", F::kText, E::kDots},
      {delim + ";escaping=values", F::kProtoDelimited, E::kValues},
      {"text/plain;escaping=bogus", F::kText, E::kUnderscores},
      {"text/plain;escaping=Dots", F::kText, E::kUnderscores},
      {"text/plain;version=1.0.0;escaping=dots, " + delim + ";q=0.5", F::kProtoDelimited, E::kDots},
      {"text/plain;version=1.0.0;escaping=dots, " + delim + ";q=0.5;escaping=values", F::kProtoDelimited, E::kValues},
      {"*/*;escaping=values, " + delim, F::kProtoDelimited, E::kUnderscores},
      {"*/*;escaping=values, text/plain;q=0.5", F::kText, E::kValues},
      {delim + ", text/plain;q=0.5;escaping=dots", F::kProtoDelimited, E::kUnderscores},
      {"text/plain;q=0.5;escaping=dots, text/plain;escaping=values", F::kText, E::kValues},
      {"application/json;escaping=dots, image/png;escaping=values", F::kText, E::kValues},
      {delim + ";q=0;escaping=dots", F::kProtoDelimited, E::kDots},
  };
  for (const auto& c : cases) {
    // A quality above 1 drops the range instead of being cut to 1: otherwise text/plain;q=2 would
    // win over the protobuf range of quality 0.1.
    const ContentFormat got = NegotiateFormat(c.accept);
    EXPECT_EQ(got.format, c.format) << c.accept;
    EXPECT_EQ(got.escaping, c.escaping) << c.accept;
  }
}

// Each of the four results carries a different escaping scheme, so a scheme that was fixed or
// mixed up in ContentType would show.
TEST(PromNegotiate, ContentType) {
  EXPECT_EQ(NegotiateFormat("").ContentType(), "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  // The parentheses keep the macro from taking the comma inside the braces as one between its
  // arguments.
  EXPECT_EQ((ContentFormat{Format::kProtoDelimited, EscapingScheme::kAllowUtf8}).ContentType(),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
            "escaping=allow-utf-8");
  EXPECT_EQ((ContentFormat{Format::kProtoText, EscapingScheme::kDots}).ContentType(),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text; escaping=dots");
  EXPECT_EQ((ContentFormat{Format::kProtoCompactText, EscapingScheme::kValues}).ContentType(),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text; "
            "escaping=values");
}

// A "*" entry counts for all three encodings, identity too. In "gzip;q=0.1, *;q=0.5" each of them
// reaches 0.5 and identity wins as the earliest; in "*;q=0.5, zstd" zstd alone reaches 1 and wins.
TEST(PromNegotiate, Encoding) {
  using E = Encoding;
  struct Case {
    const char* header;
    E encoding;
  } cases[] = {
      {"", E::kIdentity},
      {"gzip", E::kGzip},
      {"zstd", E::kZstd},
      {"gzip, zstd", E::kGzip},
      {"zstd, gzip", E::kGzip},
      {"gzip;q=0.5, zstd;q=0.8", E::kZstd},
      {" gzip ; q=0.9 , zstd ; q=0.95 ", E::kZstd},
      {"gzip;q=0", E::kIdentity},
      {"gzip;q=0, zstd;q=0", E::kIdentity},
      {"identity;q=0, gzip;q=0", E::kIdentity},
      {"identity;q=0.5, gzip;q=0.4", E::kIdentity},
      {"*", E::kIdentity},
      {"*;q=0", E::kIdentity},
      {"*;q=0.5, zstd", E::kZstd},
      {"gzip;q=0.1, *;q=0.5", E::kIdentity},
      {"GZIP", E::kIdentity},
      {"Zstd, gzip;q=0.2", E::kGzip},
      {"br, deflate", E::kIdentity},
      {"deflate, gzip;q=1.0, *;q=0.5", E::kGzip},
      {"gzip;q=2", E::kIdentity},
      {"gzip;q=-1, zstd;q=0.1", E::kZstd},
      {"gzip;q=x, zstd;q=0.1", E::kZstd},
      {"gzip;level=9", E::kGzip},
      {",,gzip,,", E::kGzip},
  };
  for (const auto& c : cases) EXPECT_EQ(NegotiateEncoding(c.header), c.encoding) << c.header;
  EXPECT_EQ(EncodingName(E::kIdentity), "identity");
  EXPECT_EQ(EncodingName(E::kGzip), "gzip");
  EXPECT_EQ(EncodingName(E::kZstd), "zstd");
}

}  // namespace
}  // namespace prom
