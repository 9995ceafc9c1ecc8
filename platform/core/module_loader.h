// What the program's modules (shared objects it loads on first use, so that
// a service that never needs one never maps it or its libraries) have in
// common: where they are, and finding a module's one entry. Each module
// checks that the entry's description of the shared types is its own.
#pragma once

#include "platform/core/error.h"

#include <string>

namespace core {

// `file_name` in ../lib/quorumscope beside the running program (the
// installed layout and the build tree's alike); in /usr/lib/quorumscope,
// where the package puts it, when the program cannot tell where it is (no
// /proc): never a path relative to the working folder.
std::string ModuleBesideTheProgram(const std::string& file_name);

struct LoadedModule {
  void* handle = nullptr;
  void* entry = nullptr;  // the address of the entry's symbol
};

// Loads the module at `path` (kept loaded while it is used: for the rest of
// the process) and finds its exported `symbol`; the loader's reason, or a
// missing entry, as the error.
Result<LoadedModule> LoadModule(const std::string& path, const char* symbol);

// Gives up a module whose entry turned out unusable.
void UnloadModule(const LoadedModule& module);

}  // namespace core
