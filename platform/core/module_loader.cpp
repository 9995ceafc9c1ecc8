/*
 * Works out where a shared object lies from the running program's own path, loads it and looks up
 * one symbol; a failed lookup closes the handle again.
 */
#include "platform/core/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace core {
namespace {

// A dlerror() text, or `fallback` without one.
std::string LoaderError(const std::string& fallback) {
  // dlerror() clears the message it returns, so it is called once and the text copied.
  const char* why = dlerror();
  return why ? std::string(why) : fallback;
}

}  // namespace

std::string ModuleBesideTheProgram(const std::string& file_name) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.is_absolute()) return "/usr/lib/quorumscope/" + file_name;
  // Goes up two levels: a program /opt/x/bin/prog looks under /opt/x/lib.
  return (program.parent_path().parent_path() / "lib" / "quorumscope" / file_name).string();
}

Result<LoadedModule> LoadModule(const std::string& path, const char* symbol) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Error::New(LoaderError(path + ": cannot be loaded"));
  void* entry = dlsym(handle, symbol);
  if (entry == nullptr) {
    dlclose(handle);
    return Error::New(path + ": no entry " + symbol);
  }
  return LoadedModule{handle, entry};
}

void UnloadModule(const LoadedModule& module) {
  if (module.handle) dlclose(module.handle);
}

}  // namespace core
