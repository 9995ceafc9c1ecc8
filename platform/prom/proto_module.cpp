#include "platform/prom/proto_module.h"

#include "platform/prom/proto_module_abi.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace prom {
namespace {

struct Module {
  std::once_flag once;
  std::string path;  // empty: beside the program
  const ProtoModuleEntry* entry = nullptr;
  std::string error;
};

// A dlerror() text, or `fallback` without one.
std::string LoaderError(const std::string& fallback) {
  const char* why = dlerror();
  return why ? std::string(why) : fallback;
}

Module& TheModule() {
  static Module module;
  return module;
}

// In ../lib/quorumscope beside the running program; where the package puts
// it when the program cannot tell where it is (no /proc): never a path
// relative to the working folder.
std::string BesideTheProgram() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.is_absolute()) return std::string("/usr/lib/quorumscope/") + kProtoModuleFileName;
  return (program.parent_path().parent_path() / "lib" / "quorumscope" / kProtoModuleFileName).string();
}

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
  // Never unloaded: a module found usable serves the process to its end.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return core::Error::New(LoaderError(path + ": cannot be loaded"));
  auto entry_function = reinterpret_cast<ProtoModuleEntryFunction>(dlsym(handle, kProtoModuleSymbol));
  if (entry_function == nullptr) {
    dlclose(handle);
    return core::Error::New(path + ": no entry " + kProtoModuleSymbol);
  }
  const ProtoModuleEntry* entry = entry_function();
  if (entry == nullptr || !(entry->shape == ProtoModuleShape{}) || entry->encode == nullptr) {
    dlclose(handle);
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
