// What the parser needs to know about the process, computed by the caller
// from argv[0], the environment and the terminal, so that parsing itself
// reads no process-wide state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flags {

// The last element of the path the process was started by: "/usr/bin/x" and
// "x/" give "x"; "" gives "." and "///" gives "/".
std::string ProgramName(std::string_view argv0);

// The width help text is laid out for: `columns_env` (the COLUMNS variable,
// nullopt when unset) when it holds a whole number, otherwise the terminal's
// width when known and not zero, otherwise 80.
int OutputWidth(std::optional<std::string_view> columns_env, std::optional<int> terminal_columns);

// The width of the terminal on `fd`, or nullopt when `fd` is no terminal.
std::optional<int> TerminalColumns(int fd);

}  // namespace flags
