// Test helper: runs a shell command line and collects its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace flags {

struct ShellResult {
  std::string output;
  int status;
};

inline ShellResult RunShell(const std::string& command) {
  ShellResult result{"", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  result.status = pclose(pipe);
  return result;
}

}  // namespace flags
