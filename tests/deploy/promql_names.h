// The metric names a PromQL expression selects, read from its text: every
// identifier that is not a function, an aggregation, a keyword or a label
// name. Label matchers, ranges, strings and numbers are passed over. A
// selector by "__name__" is reported as the name "__name__", so that a
// caller comparing against a list of families notices it. Meant for
// expressions that promtool has accepted; on other text it gives a best
// guess, never a crash.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace deploytest {

std::set<std::string> MetricNames(std::string_view expr);

}  // namespace deploytest
