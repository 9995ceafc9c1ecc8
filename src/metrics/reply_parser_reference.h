// ParseMetrics and CannotFailToParse done the plain way, a line and a byte
// at a time, with none of their quick paths: what the two must agree with
// on every input, kept for the tests and the fuzz target that compare them.
#pragma once

#include <string_view>

#include "src/metrics/reply_parser.h"

namespace metrics {

// Each line split by FieldsOfLine's general code, as ParseMetrics does with
// the lines that are not of the usual form.
core::Result<Metrics> ParseMetricsLineByLine(std::string_view reply, logger::HeldLines* held = nullptr);

// The byte-wise look at every byte of `reply`.
bool CannotFailToParseByteByByte(std::string_view reply);

// Every figure of Metrics, for comparing two records.
inline constexpr double Metrics::*kFigures[] = {
    &Metrics::avg_latency,
    &Metrics::max_latency,
    &Metrics::min_latency,
    &Metrics::packets_received,
    &Metrics::packets_sent,
    &Metrics::num_alive_connections,
    &Metrics::outstanding_requests,
    &Metrics::server_state,
    &Metrics::znode_count,
    &Metrics::watch_count,
    &Metrics::ephemerals_count,
    &Metrics::approximate_data_size,
    &Metrics::open_file_descriptor_count,
    &Metrics::max_file_descriptor_count,
    &Metrics::followers,
    &Metrics::synced_followers,
    &Metrics::pending_syncs,
};
static_assert(sizeof(Metrics) == sizeof(kFigures) / sizeof(kFigures[0]) * sizeof(double));

}  // namespace metrics
