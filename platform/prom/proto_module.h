// The protobuf exposition formats, from a module of their own loaded on the
// first scrape that asks for one: a service only ever asked for text never
// maps libprotobuf. The module is the file quorumscope-protobuf.so in
// ../lib/quorumscope beside the running program (the installed layout and
// the build tree's alike), unless SetProtoModulePath named another before
// the first use. It is loaded once; a failure to load is final, and is
// reported by ProtoModuleError. Thread-safe, apart from SetProtoModulePath.
#pragma once

#include "platform/core/error.h"
#include "platform/prom/escaping.h"
#include "platform/prom/family.h"
#include "platform/prom/proto_encoder.h"

#include <span>
#include <string>

namespace prom {

// The file the module is loaded from.
std::string ProtoModulePath();

// Names the module's file. REQUIRES: no protobuf encoding yet.
void SetProtoModulePath(std::string path);

// Loads the module if this is the first call; true when it is usable.
bool ProtoModuleReady();

// Why the module cannot be used ("/usr/lib/quorumscope/
// quorumscope-protobuf.so: cannot open shared object file: No such file or
// directory"), or "" when it can; loads it if this is the first call.
std::string ProtoModuleError();

struct ProtoModuleEntry;

// Loads the module at `path` on its own, apart from the one the functions
// above use: its entry, or why it cannot be used.
core::Result<const ProtoModuleEntry*> LoadProtoModule(const std::string& path);

// EncodeProto through the module. REQUIRES: ProtoModuleReady().
std::string EncodeProtoFromModule(std::span<const MetricFamily> families, ProtoEncoding encoding,
                                  EscapingScheme scheme);

}  // namespace prom
