// A socket's descriptor as other threads see it when they must end its
// traffic: EndTraffic() shuts the socket down (shutdown(2)), so that a
// pending read or write completes at once, but only while the descriptor is
// attached. The socket's owner attaches the descriptor once it has the
// socket and detaches it before it closes the socket, so no other thread
// ever touches the socket object or a descriptor number already reused.
// Thread-safe.
#pragma once

#include <sys/socket.h>

#include <mutex>

#include "platform/asio/expirable.h"

namespace asiox {

class TrafficStop : public Expirable {
 public:
  void Attach(int fd) {
    std::lock_guard lock(mu_);
    fd_ = fd;
  }
  void Detach() {
    std::lock_guard lock(mu_);
    fd_ = -1;
  }
  void EndTraffic() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  void Expire() override { EndTraffic(); }

 private:
  std::mutex mu_;
  int fd_ = -1;  // guarded by mu_
};

}  // namespace asiox
