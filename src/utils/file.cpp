/*
 * Asks stat, which follows symbolic links, so a dangling link counts as absent.
 */
#include "src/utils/file.h"

#include <sys/stat.h>

namespace utils {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace utils
