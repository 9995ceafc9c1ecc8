/*
 * Cuts the reply into lines, splits each at its first colon, and lets the trimmed name choose the
 * field the value goes to. Lines without a colon or with another name are passed over. Values go
 * through Number, which yields nothing for bad text, except the mode, which ServerStateNumber
 * turns into a figure.
 */
#include "src/metrics/srvr_reply.h"

#include <cmath>

#include "platform/core/text.h"
#include "src/metrics/reply_parser.h"

namespace metrics {
namespace {

// A finite number, or nothing.
std::optional<double> Number(std::string_view text) {
  // ParseFloat refuses blanks around a number but accepts "nan" and "inf", hence the trim before
  // it and the finite check after it.
  auto v = ParseFloat(core::TrimSpace(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace

bool SrvrFigures::Empty() const {
  return !min_latency && !avg_latency && !max_latency && !packets_received && !packets_sent &&
         !num_alive_connections && !outstanding_requests && !server_state && !znode_count;
}

SrvrFigures ParseSrvr(std::string_view reply) {
  SrvrFigures f;
  while (!reply.empty()) {
    const size_t nl = reply.find('\n');
    const std::string_view line = reply.substr(0, nl);
    // On a last line without a newline, npos + 1 would wrap to 0, remove nothing and loop forever.
    reply.remove_prefix(nl == std::string_view::npos ? reply.size() : nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = core::TrimSpace(line.substr(0, colon));
    const std::string_view value = core::TrimSpace(line.substr(colon + 1));
    if (name == "Latency min/avg/max") {
      // All three or none: a part that is no number leaves the set out.
      const size_t a = value.find('/'), b = value.find('/', a == std::string_view::npos ? a : a + 1);
      // For "0/0.5/3", a is 1 and b is 5, giving "0", "0.5" and "3".
      if (a == std::string_view::npos || b == std::string_view::npos) continue;
      auto min = Number(value.substr(0, a)), avg = Number(value.substr(a + 1, b - a - 1)),
           max = Number(value.substr(b + 1));
      if (min && avg && max) f.min_latency = min, f.avg_latency = avg, f.max_latency = max;
    } else if (name == "Received") {
      f.packets_received = Number(value);
    } else if (name == "Sent") {
      f.packets_sent = Number(value);
    } else if (name == "Connections") {
      f.num_alive_connections = Number(value);
    } else if (name == "Outstanding") {
      f.outstanding_requests = Number(value);
    } else if (name == "Mode") {
      f.server_state = ServerStateNumber(value);
    } else if (name == "Node count") {
      f.znode_count = Number(value);
    }
  }
  return f;
}

}  // namespace metrics
