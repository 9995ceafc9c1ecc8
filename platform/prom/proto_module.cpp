/*
 * Loads a shared module once per process and forwards encoding to the function it hands out. One
 * static record holds the path and then either the entry or the error; call_once fills these, and
 * later callers only read them. The path must be set before the first ProtoModuleReady or
 * ProtoModuleError, and EncodeProtoFromModule needs ProtoModuleReady to have returned true.
 */
#include "platform/prom/proto_module.h"

#include "platform/prom/proto_module_abi.h"

#include "platform/core/module_loader.h"

#include <mutex>

namespace prom {
namespace {

struct Module {
  std::once_flag once;
  std::string path;  // empty: beside the program
  // Points into the module, which therefore stays loaded after a success.
  const ProtoModuleEntry* entry = nullptr;
  std::string error;
};

Module& TheModule() {
  static Module module;
  return module;
}

std::string BesideTheProgram() { return core::ModuleBesideTheProgram(kProtoModuleFileName); }

void Load(Module& module) {
  auto entry = LoadProtoModule(module.path.empty() ? BesideTheProgram() : module.path);
  if (entry) {
    module.entry = *entry;
  } else {
    module.error = entry.error().message();
  }
}

}  // namespace

core::Result<const ProtoModuleEntry*> LoadProtoModule(const std::string& path) {
  auto module = core::LoadModule(path, kProtoModuleSymbol);
  if (!module) return module.error();
  const ProtoModuleEntry* entry = reinterpret_cast<ProtoModuleEntryFunction>(module->entry)();
  // ProtoModuleShape{} holds the sizes this program was compiled with, entry->shape those of the
  // module; a single differing size, say of std::string, is enough to refuse it.
  if (entry == nullptr || !(entry->shape == ProtoModuleShape{}) || entry->encode == nullptr) {
    // `entry` must not be used after this; the message needs only the path.
    core::UnloadModule(*module);
    return core::Error::New(path + ": made by another build of this program");
  }
  return entry;
}

std::string ProtoModulePath() {
  const Module& module = TheModule();
  return module.path.empty() ? BesideTheProgram() : module.path;
}

void SetProtoModulePath(std::string path) { TheModule().path = std::move(path); }

bool ProtoModuleReady() {
  Module& module = TheModule();
  std::call_once(module.once, [&] { Load(module); });
  return module.entry != nullptr;
}

std::string ProtoModuleError() {
  Module& module = TheModule();
  // Read only once the load has happened: call_once orders it.
  return ProtoModuleReady() ? std::string() : module.error;
}

std::string EncodeProtoFromModule(std::span<const MetricFamily> families, ProtoEncoding encoding,
                                  EscapingScheme scheme) {
  return TheModule().entry->encode(families, encoding, scheme);
}

}  // namespace prom
