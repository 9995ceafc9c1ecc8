#include "platform/prom/text_encoder.h"

#include "platform/prom/float_format.h"

#include <array>
#include <charconv>
#include <limits>

namespace prom {
namespace {

// Which bytes AppendEscaped writes as escapes: one bit for the help text
// (backslash and line feed), one for a quoted label value (those and the
// double quote).
constexpr unsigned char kInHelp = 1, kInQuotes = 2;
constexpr std::array<unsigned char, 256> kEscapedBytes = [] {
  std::array<unsigned char, 256> where{};
  where['\\'] = where['\n'] = kInHelp | kInQuotes;
  where['"'] = kInQuotes;
  return where;
}();

// Appends `text` with each backslash, line feed and (when `quotes`) double
// quote written as its escape: the runs between them go in whole.
void AppendEscaped(std::string& out, std::string_view text, bool quotes) {
  const unsigned char escaped = quotes ? kInQuotes : kInHelp;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if ((kEscapedBytes[static_cast<unsigned char>(c)] & escaped) == 0) continue;
    out.append(text.data() + run, i - run);
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\\"";
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendHelp(std::string& out, std::string_view help) { AppendEscaped(out, help, /*quotes=*/false); }

void AppendLabelValue(std::string& out, std::string_view value) { AppendEscaped(out, value, /*quotes=*/true); }

void AppendUint(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of room. Counts stay in full
  // digits, where AppendFloat writes a million as 1e+06.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// A label the encoder adds itself, "quantile" or "le". Its value is a number, so it bypasses the
// escaping.
struct ExtraLabel {
  std::string_view name;
  double value;
};

// name{labels[,extra]} value
void AppendLine(std::string& out, std::string_view name, std::string_view suffix, const std::vector<LabelPair>& labels,
                const ExtraLabel* extra, auto write_value) {
  out += name;
  out += suffix;
  if (!labels.empty() || extra != nullptr) {
    out += '{';
    // Still needed after the loop: the extra label takes a comma when another label came before
    // it, as in {method="get",quantile="0.5"}, and none in {le="100"}.
    bool first = true;
    for (const auto& label : labels) {
      if (!first) out += ',';
      first = false;
      out += label.name;
      out += "=\"";
      AppendLabelValue(out, label.value);
      out += '"';
    }
    if (extra != nullptr) {
      if (!first) out += ',';
      out += extra->name;
      out += "=\"";
      AppendFloat(out, extra->value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  write_value(out);
  out += '\n';
}

}  // namespace

void AppendTextFamily(std::string& out, const MetricFamily& family, EscapingScheme scheme) {
  if (family.metrics.empty()) return;
  // A name that stays as it is (the usual one) is written without a copy.
  std::string escaped;
  std::string_view name = family.name;
  if (NameNeedsEscaping(name, scheme)) name = escaped = EscapeName(family.name, scheme);
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, family.help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += TypeName(family.type);
  out += '\n';
  auto float_value = [](double v) { return [v](std::string& o) { AppendFloat(o, v); }; };
  auto count_value = [](uint64_t v) { return [v](std::string& o) { AppendUint(o, v); }; };
  for (const Metric& m : family.metrics) {
    switch (family.type) {
      case MetricType::kSummary:
        for (const auto& q : m.summary.quantiles) {
          const ExtraLabel extra{"quantile", q.quantile};
          AppendLine(out, name, "", m.labels, &extra, float_value(q.value));
        }
        AppendLine(out, name, "_sum", m.labels, nullptr, float_value(m.summary.sum));
        AppendLine(out, name, "_count", m.labels, nullptr, count_value(m.summary.count));
        break;
      case MetricType::kHistogram: {
        bool has_inf = false;
        for (const auto& b : m.histogram.buckets) {
          const ExtraLabel extra{"le", b.upper_bound};
          AppendLine(out, name, "_bucket", m.labels, &extra, count_value(b.cumulative_count));
          has_inf = has_inf || b.upper_bound == std::numeric_limits<double>::infinity();
        }
        if (!has_inf) {
          const ExtraLabel extra{"le", std::numeric_limits<double>::infinity()};
          AppendLine(out, name, "_bucket", m.labels, &extra, count_value(m.histogram.count));
        }
        AppendLine(out, name, "_sum", m.labels, nullptr, float_value(m.histogram.sum));
        AppendLine(out, name, "_count", m.labels, nullptr, count_value(m.histogram.count));
        break;
      }
      case MetricType::kCounter:
      case MetricType::kGauge:
      case MetricType::kUntyped:
        AppendLine(out, name, "", m.labels, nullptr, float_value(m.value));
        break;
    }
  }
}

namespace {

// About the length of the text of `families` (more, as a rule): their
// names, help and labels with what each line adds, so that the text is
// written without growing its string piece by piece.
size_t TextSizeEstimate(std::span<const MetricFamily> families) {
  constexpr size_t kPerLine = 48;  // a suffix, an extra label, a value, the blanks
  size_t size = 0;
  for (const auto& family : families) {
    size += 2 * family.name.size() + family.help.size() + kPerLine;
    for (const Metric& m : family.metrics) {
      size_t labels = 0;
      for (const auto& label : m.labels) labels += label.name.size() + label.value.size() + 4;
      const size_t lines = family.type == MetricType::kSummary     ? m.summary.quantiles.size() + 2
                           : family.type == MetricType::kHistogram ? m.histogram.buckets.size() + 3
                                                                   : 1;
      size += lines * (family.name.size() + labels + kPerLine);
    }
  }
  return size;
}

}  // namespace

std::string EncodeText(std::span<const MetricFamily> families, EscapingScheme scheme) {
  std::string out;
  out.reserve(TextSizeEstimate(families));
  for (const auto& family : families) AppendTextFamily(out, family, scheme);
  return out;
}

}  // namespace prom
