// The entry of the JSON module: everything else in it stays hidden.
#include "src/metrics/monitor_module_abi.h"
#include "src/metrics/monitor_reply.h"

namespace {

bool ToMntr(std::string_view json, std::string& out) {
  auto text = metrics::MonitorJsonToMntr(json);
  const bool ok = text.ok();
  out = ok ? std::move(text).value() : text.error().message();
  return ok;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] const metrics::MonitorModuleEntry* quorumscope_monitor_module() {
  static const metrics::MonitorModuleEntry entry{metrics::MonitorModuleShape{}, &ToMntr};
  return &entry;
}
