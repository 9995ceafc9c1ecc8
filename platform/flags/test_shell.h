// Test helpers: run shell command lines and collect their standard output;
// render a manual page.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace flags {

struct ShellResult {
  std::string output;
  int status = -1;  // as pclose gives it; -1 when the command did not run
};

inline ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  result.status = pclose(pipe);
  return result;
}

// `text` as one single-quoted word of a POSIX shell.
inline std::string QuoteForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct RenderedPage {
  ShellResult groff;  // groff with every warning on and no output kept
  ShellResult man;    // man at 80 columns, warnings on
};

// Renders the manual page source `page`, each renderer's standard error
// joined to its output.
inline RenderedPage RenderManPage(const std::string& page) {
  char path[] = "/tmp/flags_man_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  close(fd);
  RenderedPage rendered;
  if (written) {
    rendered.groff = RunShell(std::string("groff -man -Tutf8 -ww -z ") + path + " 2>&1");
    rendered.man = RunShell(std::string("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l ") + path + " 2>&1");
  }
  unlink(path);
  return rendered;
}

}  // namespace flags
