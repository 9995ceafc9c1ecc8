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

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace asiox {

using tcp = boost::asio::ip::tcp;

struct HostLookups::Shared {
  struct Job {
    std::string host;
    std::string service;
    HostResolver resolve;
    std::unique_ptr<Completion> completion;  // guarded by mu; null once posted or dropped
  };

  std::mutex mu;
  bool closed = false;                                // guarded by mu: the context is shutting down
  int threads = 0;                                    // guarded by mu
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

// A lookup thread: takes queued lookups until there are none.
void LookUpQueued(std::shared_ptr<HostLookups::Shared> shared) {
  std::unique_lock lock(shared->mu);
  while (!shared->queue.empty()) {
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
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

HostLookups::HostLookups(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), shared_(std::make_shared<Shared>()) {}

HostLookups::~HostLookups() = default;

void HostLookups::Start(std::string host, std::string service, HostResolver resolve,
                        std::unique_ptr<Completion> completion) {
  auto job = std::make_shared<Shared::Job>(
      Shared::Job{std::move(host), std::move(service), std::move(resolve), std::move(completion)});
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return;
    shared_->unfinished.insert(job);
    shared_->queue.push_back(job);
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
  std::vector<std::unique_ptr<Completion>> dropped;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    for (const auto& job : shared_->unfinished) {
      if (job->completion) dropped.push_back(std::move(job->completion));
    }
    shared_->unfinished.clear();
    shared_->queue.clear();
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

boost::asio::awaitable<HostAddresses> LookUpHost(std::string host, std::string service, HostResolver resolve) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(HostAddresses)>(
      [&](auto handler) {
        using Handler = decltype(handler);
        struct Waiter : HostLookups::Completion {
          Waiter(Handler h, const boost::asio::any_io_executor& e)
              : handler(std::move(h)),
                target(boost::asio::get_associated_executor(handler, e)),
                work(boost::asio::prefer(target, boost::asio::execution::outstanding_work.tracked)) {}
          void Post(HostAddresses addresses) override {
            boost::asio::post(target, [h = std::move(handler), a = std::move(addresses)]() mutable {
              std::move(h)(std::move(a));
            });
            work = {};
          }
          Handler handler;
          boost::asio::any_io_executor target;
          boost::asio::any_io_executor work;  // keeps the context's run() going while the lookup runs
        };
        HostLookups::Of(ex).Start(std::move(host), std::move(service), std::move(resolve),
                                  std::make_unique<Waiter>(std::move(handler), ex));
      },
      boost::asio::use_awaitable);
}

}  // namespace asiox
