// The protobuf exposition formats, through the messages of metrics.proto:
// length-delimited (each family as a varint length and the serialized
// MetricFamily), text (each family's multi-line text form and a line feed)
// and compact text (each family's one-line text form and a line feed).
// Family names are escaped by the given scheme; families without samples are
// left out.
#pragma once

#include "platform/prom/escaping.h"
#include "platform/prom/family.h"

#include <span>
#include <string>

namespace prom {

enum class ProtoEncoding { kDelimited, kText, kCompactText };

std::string EncodeProto(std::span<const MetricFamily> families, ProtoEncoding encoding, EscapingScheme scheme);

}  // namespace prom
