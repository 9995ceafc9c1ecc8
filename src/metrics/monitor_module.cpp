/*
 * A single process-wide record holds the module's path, its entry and the reason a load failed.
 * MonitorToMntr fills it through LoadMonitorModule on its first call, and later calls go straight
 * to the stored function pointer or repeat the stored reason.
 */
#include "src/metrics/monitor_module.h"

#include "platform/core/module_loader.h"
#include "src/metrics/monitor_module_abi.h"

#include <mutex>

namespace metrics {
namespace {

struct Module {
  std::once_flag once;
  std::string path;  // empty: beside the program
  const MonitorModuleEntry* entry = nullptr;
  std::string error;
};

Module& TheModule() {
  static Module module;
  return module;
}

}  // namespace

std::string MonitorModulePath() {
  const Module& module = TheModule();
  return module.path.empty() ? core::ModuleBesideTheProgram(kMonitorModuleFileName) : module.path;
}

void SetMonitorModulePath(std::string path) { TheModule().path = std::move(path); }

core::Result<const MonitorModuleEntry*> LoadMonitorModule(const std::string& path) {
  auto module = core::LoadModule(path, kMonitorModuleSymbol);
  if (!module) return module.error();
  const MonitorModuleEntry* entry = reinterpret_cast<MonitorModuleEntryFunction>(module->entry)();
  // The shape is tested before to_mntr: a module whose std::string takes 24 bytes against 32 here
  // could not fill the caller's string.
  if (entry == nullptr || !(entry->shape == MonitorModuleShape{}) || entry->to_mntr == nullptr) {
    core::UnloadModule(*module);
    return core::Error::New(path + ": made by another build of this program");
  }
  // The module stays mapped, because the entry points into its memory.
  return entry;
}

core::Result<std::string> MonitorToMntr(std::string_view json) {
  Module& module = TheModule();
  std::call_once(module.once, [&] {
    auto entry = LoadMonitorModule(MonitorModulePath());
    if (entry) {
      module.entry = *entry;
    } else {
      module.error = entry.error().message();
    }
  });
  // Read only once the load has happened: call_once orders it.
  if (!module.entry) return core::Error::New("monitor reply: " + module.error);
  // Carries the converted text on true and the error's text on false.
  std::string out;
  if (!module.entry->to_mntr(json, out)) return core::Error::New(std::move(out));
  return out;
}

}  // namespace metrics
