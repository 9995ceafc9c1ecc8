/*
 * Turns metric families into the protobuf exposition formats. One message is reused for the whole
 * run: it is cleared, filled from a family and appended to the output, so families appear in the
 * order given. The formats differ only in that last step.
 */
#include "platform/prom/proto_encoder.h"

#include "platform/prom/metrics.pb.h"

#include <google/protobuf/text_format.h>

namespace prom {
namespace {

namespace pb = io::prometheus::client;

// kUntyped breaks out instead of returning, so that a value outside the enumerators also ends at
// the final return.
pb::MetricType ToProto(MetricType type) {
  switch (type) {
    case MetricType::kCounter: return pb::COUNTER;
    case MetricType::kGauge: return pb::GAUGE;
    case MetricType::kSummary: return pb::SUMMARY;
    case MetricType::kHistogram: return pb::HISTOGRAM;
    case MetricType::kUntyped: break;
  }
  return pb::UNTYPED;
}

// Expects `out` to be cleared: the add_ calls append, so samples of an earlier family would
// otherwise stay in.
void Fill(pb::MetricFamily& out, const MetricFamily& family, EscapingScheme scheme) {
  out.set_name(EscapeName(family.name, scheme));
  out.set_help(family.help);
  out.set_type(ToProto(family.type));
  for (const Metric& m : family.metrics) {
    pb::Metric* pm = out.add_metric();
    for (const auto& label : m.labels) {
      pb::LabelPair* lp = pm->add_label();
      lp->set_name(label.name);
      lp->set_value(label.value);
    }
    // The family's type, not the sample, picks the submessage, so the samples of one family all
    // fill the same kind.
    switch (family.type) {
      case MetricType::kCounter: pm->mutable_counter()->set_value(m.value); break;
      case MetricType::kGauge: pm->mutable_gauge()->set_value(m.value); break;
      case MetricType::kUntyped: pm->mutable_untyped()->set_value(m.value); break;
      case MetricType::kSummary: {
        pb::Summary* s = pm->mutable_summary();
        s->set_sample_count(m.summary.count);
        s->set_sample_sum(m.summary.sum);
        for (const auto& q : m.summary.quantiles) {
          pb::Quantile* pq = s->add_quantile();
          pq->set_quantile(q.quantile);
          pq->set_value(q.value);
        }
        break;
      }
      case MetricType::kHistogram: {
        pb::Histogram* h = pm->mutable_histogram();
        h->set_sample_count(m.histogram.count);
        h->set_sample_sum(m.histogram.sum);
        for (const auto& b : m.histogram.buckets) {
          pb::Bucket* pbk = h->add_bucket();
          // Copied as it is: the counts are summed up before they get here.
          pbk->set_cumulative_count(b.cumulative_count);
          pbk->set_upper_bound(b.upper_bound);
        }
        break;
      }
    }
  }
}

void AppendDelimited(std::string& out, const pb::MetricFamily& msg) {
  // The length as a base-128 varint, low groups first.
  uint64_t size = msg.ByteSizeLong();
  // For a size of 300 the loop writes 0xAC (the low seven bits, 0x2C, with the continuation bit)
  // and leaves 2, which is written below as 0x02. A size under 128 skips the loop and takes one
  // byte.
  while (size >= 0x80) {
    out += static_cast<char>((size & 0x7F) | 0x80);
    size >>= 7;
  }
  out += static_cast<char>(size);
  msg.AppendToString(&out);
}

}  // namespace

std::string EncodeProto(std::span<const MetricFamily> families, ProtoEncoding encoding, EscapingScheme scheme) {
  std::string out;
  pb::MetricFamily msg;
  for (const auto& family : families) {
    if (family.metrics.empty()) continue;
    msg.Clear();
    Fill(msg, family, scheme);
    switch (encoding) {
      case ProtoEncoding::kDelimited:
        AppendDelimited(out, msg);
        break;
      case ProtoEncoding::kText: {
        // PrintToString clears its target first, so printing straight into `out` would lose the
        // families before this one.
        std::string text;
        google::protobuf::TextFormat::PrintToString(msg, &text);
        out += text;
        // The printed text already ends in a line feed, so this one makes a blank line after the
        // family.
        out += '\n';
        break;
      }
      case ProtoEncoding::kCompactText:
        out += msg.ShortDebugString();
        out += '\n';
        break;
    }
  }
  return out;
}

}  // namespace prom
