// The reader of the AdminServer's monitor answer, from a module of its own
// loaded on the first answer to read: a service that never asks the
// AdminServer never maps the JSON library, nor the C++ runtime it brings.
// The module is the file quorumscope-json.so in ../lib/quorumscope beside
// the running program, unless SetMonitorModulePath named another before the
// first use. It is loaded once; a failure to load is final, and every answer
// then fails with its reason. Thread-safe, apart from SetMonitorModulePath.
#pragma once

#include "platform/core/error.h"

#include <string>
#include <string_view>

namespace metrics {

struct MonitorModuleEntry;

// The file the module is loaded from.
std::string MonitorModulePath();

// Names the module's file. REQUIRES: no answer read yet.
void SetMonitorModulePath(std::string path);

// Loads the module at `path` on its own, apart from the one MonitorToMntr
// uses: its entry, or why it cannot be used.
core::Result<const MonitorModuleEntry*> LoadMonitorModule(const std::string& path);

// MonitorJsonToMntr (monitor_reply.h) through the module; when the module
// cannot be used, "monitor reply: <why>".
[[nodiscard]] core::Result<std::string> MonitorToMntr(std::string_view json);

}  // namespace metrics
