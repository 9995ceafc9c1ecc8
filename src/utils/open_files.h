// The open-file limit: every connection, served or to ZooKeeper, holds a
// descriptor, and the usual soft limit of 1024 would cap overlapping scrapes
// at about 500. Raising the soft limit to the hard one, once at start, needs
// no privilege.
#pragma once

namespace utils {

// Raises the soft RLIMIT_NOFILE to the hard limit; a failure leaves it as is.
void RaiseOpenFileLimit();

}  // namespace utils
