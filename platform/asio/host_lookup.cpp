#include "platform/asio/host_lookup.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/asio/deadline_keeper.h"

namespace asiox {

using tcp = boost::asio::ip::tcp;

struct HostLookups::Shared {
  struct Job {
    std::string host;
    std::string service;
    HostResolver resolve;
    std::shared_ptr<Completion> completion;  // guarded by mu; null once posted or dropped
    const HostLookups* owner;                // the service of the waiter's context
  };

  std::mutex mu;
  std::condition_variable wake;                       // a lookup for a lingering thread
  int threads = 0;                                    // guarded by mu: running or lingering
  int lingering = 0;                                  // guarded by mu: waiting for a lookup
  int wakeups = 0;                                    // guarded by mu: lookups handed to lingering threads
  std::deque<std::shared_ptr<Job>> queue;             // guarded by mu: not yet taken by a thread
  std::unordered_set<std::shared_ptr<Job>> unfinished;  // guarded by mu

  // REQUIRES: mu held. Hands `addresses` to the job's waiter, unless the
  // context has dropped it.
  void Finish(const std::shared_ptr<Job>& job, HostAddresses addresses) {
    if (job->completion) {
      job->completion->Post(std::move(addresses));
      job->completion.reset();
    }
    unfinished.erase(job);
  }
};

namespace {

// How long a lookup thread with nothing to do waits for the next lookup
// before it ends: longer than the common scrape intervals, so that steady
// scrapes of a named server make no thread for each lookup.
constexpr std::chrono::seconds kLinger{70};

// A lookup thread: takes queued lookups until there are none, then lingers
// for the next one.
void LookUpQueued(std::shared_ptr<HostLookups::Shared> shared) {
  std::unique_lock lock(shared->mu);
  for (;;) {
    if (shared->queue.empty()) {
      shared->lingering++;
      if (!shared->wake.wait_for(lock, kLinger, [&] { return shared->wakeups > 0; })) {
        shared->lingering--;
        break;
      }
      shared->wakeups--;  // the one who woke it took it off `lingering`
      continue;
    }
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
    if (!job->completion || job->completion->Abandoned()) {  // nobody waits for it any more
      shared->unfinished.erase(job);
      continue;
    }
    lock.unlock();
    HostAddresses found;
    try {
      found = job->resolve(job->host, job->service);
    } catch (const std::exception&) {
      found = {boost::asio::error::no_memory, {}};
    }
    lock.lock();
    shared->Finish(job, std::move(found));
  }
  shared->threads--;
}

}  // namespace

boost::asio::execution_context::id HostLookups::id;

HostLookups& HostLookups::Of(const boost::asio::any_io_executor& ex) {
  return boost::asio::use_service<HostLookups>(boost::asio::query(ex, boost::asio::execution::context));
}

namespace {

// The lookup threads, their queue and their bound are the process's, shared
// by the services of every context; they are never destroyed, since a
// detached lookup thread may outlive every context.
const std::shared_ptr<HostLookups::Shared>& ProcessLookups() {
  static auto* shared = new std::shared_ptr<HostLookups::Shared>(std::make_shared<HostLookups::Shared>());
  return *shared;
}

}  // namespace

HostLookups::HostLookups(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), shared_(ProcessLookups()) {}

HostLookups::~HostLookups() = default;

void HostLookups::Start(std::string host, std::string service, HostResolver resolve,
                        std::shared_ptr<Completion> completion) {
  auto job = std::make_shared<Shared::Job>(
      Shared::Job{std::move(host), std::move(service), std::move(resolve), std::move(completion), this});
  {
    std::lock_guard lock(shared_->mu);
    if (closed_) return;
    shared_->unfinished.insert(job);
    shared_->queue.push_back(job);
    if (shared_->lingering > 0) {  // a lingering thread takes it
      shared_->lingering--;
      shared_->wakeups++;
      shared_->wake.notify_one();
      return;
    }
    if (shared_->threads >= kMaxThreads) return;  // a running thread takes it in turn
    shared_->threads++;
  }
  try {
    std::thread(LookUpQueued, shared_).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(shared_->mu);
    if (--shared_->threads > 0) return;  // a running thread takes it in turn
    // No thread is left to take what is queued: it fails.
    const boost::system::error_code error(e.code().value(), boost::system::system_category());
    for (auto& queued : std::exchange(shared_->queue, {})) shared_->Finish(queued, {error, {}});
  }
}

void HostLookups::shutdown() {
  std::vector<std::shared_ptr<Completion>> dropped;
  {
    std::lock_guard lock(shared_->mu);
    closed_ = true;
    for (auto it = shared_->unfinished.begin(); it != shared_->unfinished.end();) {
      const auto& job = *it;
      if (job->owner != this) {
        ++it;
        continue;
      }
      if (job->completion) dropped.push_back(std::move(job->completion));
      it = shared_->unfinished.erase(it);
    }
    std::erase_if(shared_->queue, [this](const auto& job) { return job->owner == this; });
  }
  // Outside the lock: destroying a waiter destroys its coroutine.
  dropped.clear();
}

HostAddresses ResolveWithSystem(const std::string& host, const std::string& service) {
  // Resolving on the calling thread needs a context only to make the
  // resolver; this one never runs and is never destroyed.
  static auto* context = new boost::asio::io_context();
  tcp::resolver resolver(*context);
  HostAddresses out;
  out.endpoints = resolver.resolve(host, service, out.error);
  return out;
}

boost::asio::awaitable<HostAddresses> LookUpHost(std::string host, std::string service,
                                                 std::chrono::steady_clock::time_point deadline, HostResolver resolve) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(HostAddresses)>(
      [&](auto handler) {
        using Handler = decltype(handler);
        // Hands the waiter what comes first: the lookup's answer, or the
        // deadline's time-out.
        struct Waiter : HostLookups::Completion, Expirable, std::enable_shared_from_this<Waiter> {
          Waiter(Handler h, const boost::asio::any_io_executor& e, std::chrono::steady_clock::time_point at)
              : handler(std::move(h)),
                target(boost::asio::get_associated_executor(*handler, e)),
                work(boost::asio::prefer(target, boost::asio::execution::outstanding_work.tracked)),
                deadline(at) {}
          void Post(HostAddresses addresses) override {
            if (Finish(std::move(addresses)) && deadline != std::chrono::steady_clock::time_point::max()) {
              DeadlineKeeper::Of(target).Remove(deadline, this->shared_from_this());
            }
          }
          void Expire() override { Finish({boost::asio::error::timed_out, {}}); }
          bool Abandoned() override {
            std::lock_guard lock(mu);
            return !handler;
          }
          // Posts the handler with `addresses` unless it is gone; whether it
          // was posted.
          bool Finish(HostAddresses addresses) {
            std::optional<Handler> h;
            boost::asio::any_io_executor held_work;
            {
              std::lock_guard lock(mu);
              if (!handler) return false;
              h.emplace(std::move(*handler));
              handler.reset();
              held_work = std::move(work);
            }
            boost::asio::post(target, [h = std::move(*h), a = std::move(addresses)]() mutable {
              std::move(h)(std::move(a));
            });
            return true;
          }
          std::mutex mu;
          std::optional<Handler> handler;  // guarded by mu; empty once posted
          boost::asio::any_io_executor target;
          boost::asio::any_io_executor work;  // guarded by mu; keeps run() going while the lookup runs
          const std::chrono::steady_clock::time_point deadline;
        };
        auto waiter = std::make_shared<Waiter>(std::move(handler), ex, deadline);
        if (deadline != std::chrono::steady_clock::time_point::max()) DeadlineKeeper::Of(ex).Add(ex, deadline, waiter);
        HostLookups::Of(ex).Start(std::move(host), std::move(service), std::move(resolve), std::move(waiter));
      },
      boost::asio::use_awaitable);
}

}  // namespace asiox
