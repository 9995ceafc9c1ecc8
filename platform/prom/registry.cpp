#include "platform/prom/registry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace prom {

struct Registry::State {
  struct Entry {
    std::shared_ptr<Collector> collector;
    bool checked = false;
  };
  std::vector<Entry> entries;                   // in registration order
  std::set<std::string> desc_ids;               // of every announced descriptor
  std::map<std::string, std::string> dim_keys;  // name -> help and label names
  std::set<std::string> collector_keys;         // the sorted ids of each checked collector
};

namespace {

class DescList final : public DescSink {
 public:
  void Add(Desc desc) override { descs.push_back(std::move(desc)); }
  std::vector<Desc> descs;
};

// The work that collections of one gather deferred and that has not ended
// yet. The first piece is kept to be awaited in place once the gather's own
// work on the samples is done: it is the usual case, a wait for a reply
// that is on its way, and awaiting it there costs no trip through the event
// loop to start it nor one to report its end. Any further piece starts at
// once and runs beside. Lives on the gather's executor.
class Deferred {
 public:
  explicit Deferred(const boost::asio::any_io_executor& ex) : ex_(ex) {}

  void Take(boost::asio::awaitable<void> work) {
    if (!first_) {
      first_.emplace(std::move(work));
      return;
    }
    if (!spawned_) spawned_ = std::make_shared<Spawned>(ex_);
    Spawned::Start(spawned_, std::move(work));
  }
  // Until every deferred work has ended.
  boost::asio::awaitable<void> AllEnded() {
    if (first_) {
      auto work = std::move(*first_);
      first_.reset();
      try {
        co_await std::move(work);
      } catch (...) {
        // A failure of deferred work is the collection's own to report: it
        // adds no sample.
      }
    }
    if (spawned_) co_await spawned_->AllEnded();
  }

 private:
  // The pieces started beside the gather, counted until they end.
  class Spawned {
   public:
    explicit Spawned(const boost::asio::any_io_executor& ex) : ended_(ex) {}
    static void Start(const std::shared_ptr<Spawned>& self, boost::asio::awaitable<void> work) {
      self->running_++;
      boost::asio::co_spawn(self->ended_.get_executor(), std::move(work), [self](std::exception_ptr) {
        if (--self->running_ == 0) self->ended_.cancel();
      });
    }
    boost::asio::awaitable<void> AllEnded() {
      while (running_ > 0) {
        ended_.expires_at(boost::asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await ended_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      }
    }

   private:
    int running_ = 0;
    boost::asio::steady_timer ended_;  // cancelled when the last work ends
  };

  boost::asio::any_io_executor ex_;
  std::optional<boost::asio::awaitable<void>> first_;
  std::shared_ptr<Spawned> spawned_;
};

// Hands the samples of one collector to the gather's builder.
class GatherSink final : public MetricSink {
 public:
  GatherSink(std::mutex& mu, FamilyBuilder& builder, const std::set<std::string>* registered_ids, Deferred& deferred)
      : mu_(mu), builder_(builder), registered_ids_(registered_ids), deferred_(deferred) {}
  void Add(Sample sample) override {
    std::lock_guard lock(mu_);
    builder_.Add(std::move(sample), registered_ids_);
  }
  boost::asio::awaitable<void> Defer(boost::asio::awaitable<void> work) override {
    deferred_.Take(std::move(work));
    co_return;
  }

 private:
  std::mutex& mu_;
  FamilyBuilder& builder_;
  const std::set<std::string>* registered_ids_;
  Deferred& deferred_;
};

}  // namespace

core::Error Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return core::Error::New("cannot register a null collector");
  DescList announced;
  collector->Describe(announced);

  std::unique_lock lock(mu_);
  auto next = state_ ? std::make_shared<State>(*state_) : std::make_shared<State>();
  if (announced.descs.empty()) {
    next->entries.push_back({std::move(collector), false});
    state_ = std::move(next);
    return {};
  }

  core::Error duplicate;
  std::set<std::string> new_ids;
  std::map<std::string, std::string> new_dims;
  for (const Desc& desc : announced.descs) {
    if (desc.error()) return desc.error();
    if (next->desc_ids.contains(desc.id()) || new_ids.contains(desc.id())) {
      duplicate = core::Error::New(
          fmt::format("descriptor {} already exists with the same fully-qualified name and const label values",
                      desc.String()));
    }
    auto known = next->dim_keys.find(desc.fq_name());
    auto fresh = new_dims.find(desc.fq_name());
    if ((known != next->dim_keys.end() && known->second != desc.dim_key()) ||
        (fresh != new_dims.end() && fresh->second != desc.dim_key())) {
      return core::Error::New(
          fmt::format("a previously registered descriptor with the same fully-qualified name as {} has different "
                      "label names or a different help string",
                      desc.String()));
    }
    new_ids.insert(desc.id());
    new_dims.emplace(desc.fq_name(), desc.dim_key());
  }
  std::string collector_key;
  for (const auto& id : new_ids) (collector_key += id) += '\n';
  if (next->collector_keys.contains(collector_key)) {
    return core::Error::New("duplicate metrics collector registration attempted");
  }
  if (duplicate) return duplicate;

  next->desc_ids.insert(new_ids.begin(), new_ids.end());
  next->dim_keys.insert(new_dims.begin(), new_dims.end());
  next->collector_keys.insert(std::move(collector_key));
  next->entries.push_back({std::move(collector), true});
  state_ = std::move(next);
  return {};
}

std::shared_ptr<const Registry::State> Registry::Snapshot() const {
  std::shared_lock lock(mu_);
  return state_;
}

boost::asio::awaitable<Gathered> Registry::Gather(std::function<void(const Gathered&)> while_deferred) const {
  const auto state = Snapshot();
  Deferred deferred(co_await boost::asio::this_coro::executor);
  Gathered gathered;
  {
    // Dropped once the families are out of it: a gather waiting on deferred
    // work holds no more than it must.
    FamilyBuilder builder;
    std::mutex mu;
    if (state) {
      for (const auto& entry : state->entries) {
        GatherSink sink(mu, builder, entry.checked ? &state->desc_ids : nullptr, deferred);
        core::Error failure;
        try {
          co_await entry.collector->Collect(sink);
        } catch (const std::exception& e) {
          failure = core::Error::New(fmt::format("collector failed: {}", e.what()));
        } catch (...) {
          failure = core::Error::New("collector failed with an unknown exception");
        }
        if (failure) {
          std::lock_guard lock(mu);
          builder.Add(NewInvalidMetric(Desc(), std::move(failure)), nullptr);
        }
      }
    }
    std::lock_guard lock(mu);
    gathered = std::move(builder).Finish();
  }
  if (while_deferred) {
    while_deferred(gathered);
    FamilyBuilder::Recycle(std::move(gathered.families));
    gathered.families = {};
  }
  // The collectors (the state holds them) outlive what they deferred.
  co_await deferred.AllEnded();
  co_return gathered;
}

}  // namespace prom
