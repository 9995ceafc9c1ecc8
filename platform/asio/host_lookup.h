// LookUpHost: the TCP addresses of a host name, found by the system's
// resolver as tcp::resolver gives them, each lookup on a thread of its own:
// lookups of overlapping requests never wait on each other (Asio's resolver
// runs all the lookups of an io_context on one thread, in turn). At most
// HostLookups::kMaxThreads lookups run at once in the process, whatever
// context their waiters run on; the rest wait in order. A thread with
// nothing to do lingers for the next lookup for a little over a minute, so
// that steady scrapes do not make a thread for each. A
// waiter gives up at its deadline with `timed_out`, whether its lookup runs
// or still waits: a lookup that never ends holds its thread, never its
// waiter, and a queued lookup whose waiter gave up is dropped unrun. The
// awaiting coroutine resumes on its own executor. A lookup still running
// when its context is destroyed ends on its thread unseen, and its waiting
// coroutine is destroyed with the context, like any pending operation.
// Thread-safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace asiox {

struct HostAddresses {
  boost::system::error_code error;
  boost::asio::ip::tcp::resolver::results_type endpoints;  // empty on an error
};

// Looks `host` and `service` up, blocking the calling thread.
using HostResolver = std::function<HostAddresses(const std::string& host, const std::string& service)>;

// The system's resolver, as tcp::resolver::resolve(host, service) does it.
HostAddresses ResolveWithSystem(const std::string& host, const std::string& service);

// Looks `host` and `service` up with `resolve` on a lookup thread; gives
// `timed_out` once `deadline` passes first.
boost::asio::awaitable<HostAddresses> LookUpHost(
    std::string host, std::string service,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    HostResolver resolve = ResolveWithSystem);

// The lookup threads of one execution context (internal to LookUpHost,
// public for its tests).
class HostLookups : public boost::asio::execution_context::service {
 public:
  static constexpr int kMaxThreads = 16;
  using key_type = HostLookups;
  static boost::asio::execution_context::id id;

  static HostLookups& Of(const boost::asio::any_io_executor& ex);
  explicit HostLookups(boost::asio::execution_context& context);
  ~HostLookups() override;

  // What a finished lookup hands to its waiter: post it to the waiter's
  // executor. Dropped unposted when the context shuts down first.
  // Abandoned() tells that the waiter no longer waits, so the lookup need
  // not run.
  struct Completion {
    virtual ~Completion() = default;
    virtual void Post(HostAddresses addresses) = 0;
    virtual bool Abandoned() = 0;
  };
  void Start(std::string host, std::string service, HostResolver resolve, std::shared_ptr<Completion> completion);

  struct Shared;  // the queue and the threads' count, shared with the threads

 private:
  void shutdown() override;

  std::shared_ptr<Shared> shared_;  // the process's; also held by the lookup threads
  bool closed_ = false;             // guarded by shared_->mu: the context is shutting down
};

}  // namespace asiox
