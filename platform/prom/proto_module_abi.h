// What the protobuf module (quorumscope-protobuf.so) and the program agree
// on: the one symbol the module exports, a function that hands out the
// module's EncodeProto with a description of the types the two share. The
// program uses a module only when that description is its own.
#pragma once

#include "platform/prom/escaping.h"
#include "platform/prom/family.h"
#include "platform/prom/proto_encoder.h"

#include <cstddef>
#include <span>
#include <string>

namespace prom {

// Raised whenever the entry, or the meaning of a shared type, changes.
inline constexpr int kProtoModuleAbi = 1;

struct ProtoModuleShape {
  int abi = kProtoModuleAbi;
  size_t family_size = sizeof(MetricFamily);
  size_t metric_size = sizeof(Metric);
  size_t label_size = sizeof(LabelPair);
  size_t string_size = sizeof(std::string);
  friend bool operator==(const ProtoModuleShape&, const ProtoModuleShape&) = default;
};

struct ProtoModuleEntry {
  ProtoModuleShape shape;
  std::string (*encode)(std::span<const MetricFamily> families, ProtoEncoding encoding, EscapingScheme scheme);
};

using ProtoModuleEntryFunction = const ProtoModuleEntry* (*)();

inline constexpr const char* kProtoModuleSymbol = "quorumscope_proto_module";
inline constexpr const char* kProtoModuleFileName = "quorumscope-protobuf.so";

}  // namespace prom
