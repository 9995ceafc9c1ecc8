// What the JSON module (quorumscope-json.so) and the program agree on: the
// one symbol the module exports, a function that hands out the module's
// reader of the AdminServer's monitor answer with a description of the
// types the two share. The program uses a module only when that description
// is its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace metrics {

// Raised whenever the entry, or the meaning of a shared type, changes.
inline constexpr int kMonitorModuleAbi = 1;

struct MonitorModuleShape {
  int abi = kMonitorModuleAbi;
  size_t string_size = sizeof(std::string);
  size_t string_view_size = sizeof(std::string_view);
  friend bool operator==(const MonitorModuleShape&, const MonitorModuleShape&) = default;
};

struct MonitorModuleEntry {
  MonitorModuleShape shape;
  // MonitorJsonToMntr: true with the "mntr" text in `out`, or false with the
  // error's text there.
  bool (*to_mntr)(std::string_view json, std::string& out);
};

using MonitorModuleEntryFunction = const MonitorModuleEntry* (*)();

inline constexpr const char* kMonitorModuleSymbol = "quorumscope_monitor_module";
inline constexpr const char* kMonitorModuleFileName = "quorumscope-json.so";

}  // namespace metrics
