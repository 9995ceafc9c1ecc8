// The exposition of a gathered result as an HTTP answer, free of the wire:
// errors from gathering give the 500 answer with their text and nothing of
// the families; otherwise the format and compression negotiated from the
// Accept and Accept-Encoding values (empty = header absent) give a 200
// answer with Content-Type, Content-Encoding unless identity, and the body.
// A body that cannot be compressed goes out uncompressed. Pure functions,
// apart from the first load of the protobuf module and ServeMetrics, which
// gathers first.
#pragma once

#include "platform/prom/family.h"
#include "platform/prom/gather.h"
#include "platform/prom/negotiate.h"
#include "platform/prom/registry.h"

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prom {

// The answer to a scrape, for the HTTP layer to send as it is.
struct Exposition {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The value of the header of that exact name, or "" when absent.
  std::string_view Header(std::string_view name) const;
};

// The families in the given format, names escaped by its scheme. A protobuf
// format is written by its module (proto_module.h); while that cannot be
// used, they are written as text, and Expose's answer says text.
std::string EncodeFamilies(std::span<const MetricFamily> families, ContentFormat format);

Exposition Expose(std::string_view accept, std::string_view accept_encoding, const Gathered& gathered);

// Gathers `registry` and exposes the result for a request with these Accept
// and Accept-Encoding values. The registry must outlive the coroutine.
boost::asio::awaitable<Exposition> ServeMetrics(const Registry& registry, std::string accept,
                                              std::string accept_encoding);

}  // namespace prom
