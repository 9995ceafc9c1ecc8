#include "platform/prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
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

// Hands the samples of one collector to the gather's builder.
class GatherSink final : public MetricSink {
 public:
  GatherSink(std::mutex& mu, FamilyBuilder& builder, const std::set<std::string>* registered_ids)
      : mu_(mu), builder_(builder), registered_ids_(registered_ids) {}
  void Add(Sample sample) override {
    std::lock_guard lock(mu_);
    builder_.Add(std::move(sample), registered_ids_);
  }

 private:
  std::mutex& mu_;
  FamilyBuilder& builder_;
  const std::set<std::string>* registered_ids_;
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

boost::asio::awaitable<Gathered> Registry::Gather() const {
  const auto state = Snapshot();
  FamilyBuilder builder;
  std::mutex mu;
  if (state) {
    for (const auto& entry : state->entries) {
      GatherSink sink(mu, builder, entry.checked ? &state->desc_ids : nullptr);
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
  co_return std::move(builder).Finish();
}

}  // namespace prom
