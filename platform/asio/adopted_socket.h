// AdoptedSocket: a TCP socket that takes over a descriptor this process made
// itself, non-blocking from the start (SOCK_NONBLOCK) and never duplicated.
// A socket given a descriptor by assign() must assume neither: it sets the
// descriptor non-blocking again at its first asynchronous operation (an
// ioctl), and takes it out of the event loop by hand before closing it (an
// epoll_ctl), in case a copy of the descriptor keeps it open. Adopt() tells
// the socket both facts, which saves those two system calls; closing the
// descriptor then takes it out of the event loop, as for a socket Asio
// opened itself.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace asiox {

class AdoptedSocket : public boost::asio::ip::tcp::socket {
 public:
  using boost::asio::ip::tcp::socket::basic_stream_socket;

  // assign() with those two facts; `fd` must be non-blocking and have no
  // other descriptor for its file. On an error the descriptor stays the
  // caller's.
  void Adopt(const boost::asio::ip::tcp& protocol, int fd, boost::system::error_code& ec) {
    assign(protocol, fd, ec);
    if (ec) return;
    namespace ops = boost::asio::detail::socket_ops;
    auto& impl = impl_.get_implementation();
    impl.state_ = static_cast<ops::state_type>((impl.state_ & ~ops::possible_dup) | ops::internal_non_blocking);
  }
};

}  // namespace asiox
