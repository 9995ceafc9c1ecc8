// File-system tests used by the configuration readers.
#pragma once

#include <string>

namespace utils {

// True when the file system reports a status for `path` (whatever its kind).
bool FileExists(const std::string& path);

}  // namespace utils
