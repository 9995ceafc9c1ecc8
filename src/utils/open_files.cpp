/*
 * Reads the limit pair first because setrlimit writes both values; the hard one goes back
 * unchanged.
 */
#include "src/utils/open_files.h"

#include <sys/resource.h>

namespace utils {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace utils
