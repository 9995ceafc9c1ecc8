// The entry of the protobuf module: everything else in it stays hidden.
#include "platform/prom/proto_module_abi.h"

extern "C" [[gnu::visibility("default")]] const prom::ProtoModuleEntry* quorumscope_proto_module() {
  static const prom::ProtoModuleEntry entry{prom::ProtoModuleShape{}, &prom::EncodeProto};
  return &entry;
}
