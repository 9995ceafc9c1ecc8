// The text exposition format 0.0.4: per family a HELP line, a TYPE line and
// one line per sample (summaries and histograms expand into their quantile,
// bucket, _sum and _count lines). Help texts escape "\" and line feeds, label
// values also '"'. Family names are escaped by the given scheme; families
// without samples are left out. Independent of the locale.
#pragma once

#include "platform/prom/escaping.h"
#include "platform/prom/family.h"

#include <span>
#include <string>

namespace prom {

std::string EncodeText(std::span<const MetricFamily> families, EscapingScheme scheme);
// Appends one family to `out`.
void AppendTextFamily(std::string& out, const MetricFamily& family, EscapingScheme scheme);

}  // namespace prom
