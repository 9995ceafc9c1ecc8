/*
 * Puts collectors with known samples into fresh registries, gathers them, and compares the
 * resulting families and error texts with exact expectations. Most tests gather through
 * GatherSync, which drives the coroutine to its end on the calling thread; the two on deferred
 * work drive Gather on an io_context of their own, because they need its callback and must see
 * when each piece of work starts and ends. One test works on FamilyBuilder directly, to control
 * which thread holds recycled families. Error texts are compared in full, so rewording a message
 * in the registry or the builder means changing it here too.
 */
#include "platform/prom/registry.h"

#include "platform/prom/gather.h"
#include "platform/prom/gather_sync.h"
#include "platform/prom/test_collector.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace prom {
namespace {

using testing::FixedCollector;

Sample Const(const Desc& d, MetricType t, double v, std::vector<std::string> values = {}) {
  return MustNewConstMetric(d, t, v, std::move(values));
}

// Plain strings let a test compare the whole list at once, so an extra, missing or reordered error
// fails it as well.
std::vector<std::string> Messages(const std::vector<core::Error>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.message());
  return out;
}

// Keeps the order of the gather, so comparing the result checks the sorting along with the names.
std::vector<std::string> FamilyNames(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) out.push_back(f.name);
  return out;
}

// Before the first Register the registry's state is null, and Gather has to skip the collectors
// rather than follow it.
TEST(PromRegistry, EmptyRegistryGathersNothing) {
  Registry r;
  Gathered g = GatherSync(r);
  EXPECT_TRUE(g.families.empty());
  EXPECT_FALSE(g.error());
}

TEST(PromRegistry, GatherSortsFamiliesAndSamples) {
  Desc b("b_total", "B", {"x"});
  Desc a("a", "A");
  Registry r;
  // An Error is true when it holds a failure, so ASSERT_FALSE around Register means that the
  // collector was accepted.
  ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{
      Const(b, MetricType::kCounter, 3, {"zz"}), Const(a, MetricType::kGauge, 1),
      Const(b, MetricType::kCounter, 1, {"aa"}), Const(b, MetricType::kCounter, 2, {"m"})})));
  Gathered g = GatherSync(r);
  ASSERT_FALSE(g.error()) << g.error().message();
  ASSERT_EQ(FamilyNames(g), (std::vector<std::string>{"a", "b_total"}));
  const MetricFamily& fb = g.families[1];
  EXPECT_EQ(fb.help, "B");
  EXPECT_EQ(fb.type, MetricType::kCounter);
  ASSERT_EQ(fb.metrics.size(), 3u);
  EXPECT_EQ(fb.metrics[0].labels[0].value, "aa");
  EXPECT_EQ(fb.metrics[1].labels[0].value, "m");
  EXPECT_EQ(fb.metrics[2].labels[0].value, "zz");
  // This sample was handed over first and must leave last: its value shows that it moved together
  // with its label "zz".
  EXPECT_EQ(fb.metrics[2].value, 3);
}

// However the families come (each order moves them along other cycles),
// they leave in name order, each with its own help, type and sample.
TEST(PromRegistry, GatherSortsFamiliesThatComeInAnyOrder) {
  constexpr size_t kFamilies = 40;
  std::vector<std::vector<size_t>> orders;
  std::vector<size_t> sorted(kFamilies);
  for (size_t i = 0; i < kFamilies; i++) sorted[i] = i;
  orders.push_back(sorted);                                             // in order already
  // Index i trades places with 39 - i; as 40 is even, no family stays where it was.
  orders.emplace_back(sorted.rbegin(), sorted.rend());                  // reversed: cycles of two
  std::vector<size_t> rotated(sorted.begin() + 1, sorted.end());
  rotated.push_back(0);
  orders.push_back(rotated);                                            // one cycle through all
  std::vector<size_t> scattered;
  // 17 and 40 share no factor, so each index comes up exactly once: 0, 17, 34, 11 and so on. A
  // multiplier such as 16 would repeat families and make the gather report duplicates.
  for (size_t i = 0; i < kFamilies; i++) scattered.push_back(i * 17 % kFamilies);
  orders.push_back(scattered);
  std::vector<size_t> halves = sorted;
  // Exchanges 0-9 with 20-29 and leaves 10-19 and 30-39 alone. The two ranges must not overlap.
  std::swap_ranges(halves.begin(), halves.begin() + 10, halves.begin() + 20);  // and some left in place
  orders.push_back(halves);
  for (const auto& order : orders) {
    std::vector<Desc> descs;
    // The two-digit padding makes name order equal to index order; without it "family_10" would
    // sort before "family_2". Help, type and value also follow from the index, so a family that
    // ends up with a part of another one shows.
    for (size_t i = 0; i < kFamilies; i++) descs.emplace_back(fmt::format("family_{:02}", i), fmt::format("help {}", i));
    std::vector<Sample> samples;
    for (size_t i : order) {
      samples.push_back(Const(descs[i], i % 2 ? MetricType::kCounter : MetricType::kGauge, static_cast<double>(i)));
    }
    Registry r;
    ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(std::move(samples))));
    Gathered g = GatherSync(r);
    ASSERT_FALSE(g.error()) << g.error().message();
    ASSERT_EQ(g.families.size(), kFamilies);
    for (size_t i = 0; i < kFamilies; i++) {
      const MetricFamily& f = g.families[i];
      // The first two indices tell the orders apart in a failure: 0, 1 is the sorted one, 39, 38
      // the reversed, 1, 2 the rotated, 0, 17 the scattered and 20, 21 the one with swapped
      // ranges.
      EXPECT_EQ(f.name, fmt::format("family_{:02}", i)) << "order starting " << order[0] << ", " << order[1];
      EXPECT_EQ(f.help, fmt::format("help {}", i));
      EXPECT_EQ(f.type, i % 2 ? MetricType::kCounter : MetricType::kGauge);
      ASSERT_EQ(f.metrics.size(), 1u);
      EXPECT_EQ(f.metrics[0].value, static_cast<double>(i));
    }
  }
}

// Every field of every family and sample, for comparing two gathers.
std::vector<std::string> Described(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) {
    out.push_back(fmt::format("{} help={} type={}", f.name, f.help, TypeName(f.type)));
    for (const auto& m : f.metrics) {
      std::string labels;
      for (const auto& l : m.labels) labels += l.name + "=" + l.value + ",";
      out.push_back(fmt::format("  {{{}}} {} sum={} count={}", labels, m.value, m.summary.sum, m.summary.count));
    }
  }
  return out;
}

// A gather that files its families into those an earlier gather on its
// thread handed back gives what a gather with none gives: nothing of the
// earlier content (names, help, types, samples, labels) is left over, with
// more families than before or fewer.
TEST(PromRegistry, RecycledFamiliesKeepNothingOfTheLastGather) {
  const Desc long_help("first_family_with_a_long_name", std::string(100, 'h'), {"label"});
  const Desc summary("second_summary", "A summary");
  const Desc gauge("g", "G");
  const Desc counter("c_total", "C", {"x"});
  // The lists differ in number of families (two, one, three), in samples per family, and in which
  // name, help, type and labels land in a given place, so that leftovers of one would show in
  // another.
  const std::vector<std::vector<Sample>> gathers = {
      {Const(long_help, MetricType::kCounter, 1, {"a"}), Const(long_help, MetricType::kCounter, 2, {"b"}),
       *NewConstSummary(summary, 3, 4.5, {{0.5, 1.0}})},
      {Const(gauge, MetricType::kGauge, 7)},
      {Const(counter, MetricType::kCounter, 1, {"y"}), Const(gauge, MetricType::kGauge, 8),
       Const(long_help, MetricType::kCounter, 9, {"c"})},
  };
  // Adds copies, so one list can be gathered many times. The null set of ids turns off the check
  // for announced descriptors, as the registry does for an unchecked collector.
  auto gather = [](const std::vector<Sample>& samples) {
    FamilyBuilder builder;
    for (const Sample& sample : samples) builder.Add(sample, nullptr);
    return std::move(builder).Finish();
  };
  // The last list only serves as the later gather. The other two each come before all three,
  // themselves included, which makes six pairs, some growing and some shrinking the number of
  // families.
  for (size_t i = 0; i + 1 < gathers.size(); i++) {
    for (size_t j = 0; j < gathers.size(); j++) {
      Gathered earlier = gather(gathers[i]);
      // Has to happen on this thread and before the next gather, which is the one meant to pick
      // the families up.
      FamilyBuilder::Recycle(std::move(earlier.families));
      const Gathered reused = gather(gathers[j]);
      Gathered fresh;
      // The join comes before the comparison, so the write to fresh is finished and visible when
      // it is read.
      std::thread([&] { fresh = gather(gathers[j]); }).join();  // a thread with nothing recycled
      EXPECT_EQ(Described(reused), Described(fresh)) << "after gather " << i << ", gather " << j;
    }
  }
}

// Which message wins depends on the order of checks in Register. Other help or label names are
// returned as soon as they are met, while a descriptor that exists already is only remembered
// until the loop ends. The set of all ids is compared in between, so registering {up} after {up}
// reports a duplicate collector. After {up, other} the sets differ, and the same {up} reports the
// duplicate descriptor instead.
TEST(PromRegistry, RefusedRegistrations) {
  Desc up("up", "Up");
  struct Case {
    const char* what;
    std::vector<Desc> first;   // registered beforehand (when not empty)
    std::vector<Desc> second;  // refused
    const char* error;
  } cases[] = {
      {"invalid descriptor", {}, {Desc("up", "h", {"__a"})}, "\"__a\" is not a valid label name for metric \"up\""},
      {"same descriptor twice in one collector", {}, {up, up},
       "descriptor \"up\" (help \"Up\", constant labels {}, variable labels []) already exists with the same "
       "fully-qualified name and const label values"},
      {"same name and constant labels as a registered one", {up, Desc("other", "o")}, {up},
       "descriptor \"up\" (help \"Up\", constant labels {}, variable labels []) already exists with the same "
       "fully-qualified name and const label values"},
      {"same name, other help", {up}, {Desc("up", "Other", {}, {{"k", "v"}})},
       "a previously registered descriptor with the same fully-qualified name as \"up\" (help \"Other\", constant "
       "labels {k=\"v\"}, variable labels []) has different label names or a different help string"},
      {"same name, other label names", {Desc("x", "h", {"a"})}, {Desc("x", "h", {"b"})},
       "a previously registered descriptor with the same fully-qualified name as \"x\" (help \"h\", constant labels "
       "{}, variable labels [b]) has different label names or a different help string"},
      {"same descriptors again", {up}, {up}, "duplicate metrics collector registration attempted"},
  };
  for (const auto& c : cases) {
    Registry r;
    // Registering an empty list would file a collector that announces nothing; skipping it leaves
    // the registry without any state, so those cases also cover a first registration that is
    // refused.
    if (!c.first.empty()) {
      ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{}, c.first))) << c.what;
    }
    core::Error err = r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{}, c.second));
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(err.message(), c.error) << c.what;
  }
  // The null check comes first in Register, before Describe is called on the collector.
  EXPECT_EQ(Registry().Register(nullptr).message(), "cannot register a null collector");
}

// Register works on a copy of the state and publishes it only on success. "new" is acceptable by
// itself and comes before the clashing "up", so this is a refusal halfway through the list.
TEST(PromRegistry, RefusedCollectorLeavesRegistryUnchanged) {
  Registry r;
  Desc up("up", "Up");
  ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{Const(up, MetricType::kGauge, 1)},
                                                           std::vector<Desc>{up})));
  EXPECT_TRUE(r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{Const(up, MetricType::kGauge, 1)},
                                                          std::vector<Desc>{Desc("new", "n"), up})));
  // Neither "new" nor a second "up" sample: the refused collector never runs.
  Gathered g = GatherSync(r);
  // Had the refused collector been filed, its second "up" sample would be reported here as
  // collected before.
  EXPECT_FALSE(g.error()) << g.error().message();
  EXPECT_EQ(FamilyNames(g), std::vector<std::string>{"up"});
}

// A collector that announces nothing is filed before any comparison of ids, so even the same
// object goes in twice. Each entry is collected, and the second run repeats the sample of the
// first: that sample is refused with an error, and the family keeps the earlier one.
TEST(PromRegistry, UncheckedCollectorIsAlwaysAcceptedAndRunsPerRegistration) {
  Registry r;
  auto c = std::make_shared<FixedCollector>(std::vector<Sample>{Const(Desc("up", "Up"), MetricType::kGauge, 1)});
  ASSERT_FALSE(r.Register(c));
  ASSERT_FALSE(r.Register(c));
  Gathered g = GatherSync(r);
  EXPECT_EQ(Messages(g.errors), std::vector<std::string>{
                                    "collected metric up{} was collected before with the same name and label values"});
  EXPECT_EQ(FamilyNames(g), std::vector<std::string>{"up"});
}

// For a checked collector the builder gets the ids announced to the whole registry, not just by
// that collector. Nobody announced "stray", so its sample is dropped, while "up" from the same
// collector still comes through.
TEST(PromRegistry, CheckedCollectorMayOnlySendAnnouncedDescriptors) {
  Registry r;
  Desc up("up", "Up");
  Desc stray("stray", "S");
  ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(
      std::vector<Sample>{Const(up, MetricType::kGauge, 1), Const(stray, MetricType::kGauge, 1)},
      std::vector<Desc>{up})));
  Gathered g = GatherSync(r);
  EXPECT_EQ(Messages(g.errors), std::vector<std::string>{
                                    "collected metric \"stray\" with unregistered descriptor \"stray\" (help \"S\", "
                                    "constant labels {}, variable labels [])"});
  EXPECT_EQ(FamilyNames(g), std::vector<std::string>{"up"});
}

// A sample filled in by hand, as a collector may do, bypassing the builders.
Sample Raw(const Desc& d, MetricType t, std::vector<LabelPair> labels) {
  // The labels go in as given, unsorted and unchecked, so invalid or repeated names reach the
  // checks of the gather. The value keeps its default, since these cases look only at errors and
  // family names.
  Sample s;
  s.desc = d;
  s.type = t;
  s.labels = std::move(labels);
  return s;
}

// The collectors here announce nothing, so Register accepts them and each fault is left for the
// gather to find. The sample that comes first settles the help and type of its family; a later one
// that disagrees is dropped and the family stays. A family whose samples are all refused does not
// appear.
TEST(PromRegistry, GatherChecks) {
  Desc x("x", "help x");
  Desc x_other_help("x", "other help");
  Desc xl("x", "help x", {"a"});
  Desc rt("rt", "h");
  // These are the names that a summary or histogram "rt" writes besides its own. "rt_count" and
  // "rt_sum" clash with a summary, whichever of the two comes first; "rt_bucket" clashes with a
  // histogram only, so next to a summary it is a family like any other.
  Desc rt_count("rt_count", "h");
  Desc rt_sum("rt_sum", "h");
  Desc rt_bucket("rt_bucket", "h");
  auto summary = [](const Desc& d) { return NewConstSummary(d, 1, 1, {{0.5, 1}}).value(); };
  auto histogram = [](const Desc& d) { return NewConstHistogram(d, 1, 1, {{1, 1}}).value(); };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::vector<std::string> errors;
    std::vector<std::string> families;  // what is still written out
  } cases[] = {
      {"invalid descriptor", {Raw(Desc("1x", "h"), MetricType::kGauge, {})}, {"\"1x\" is not a valid metric name"}, {}},
      {"failure sample", {NewInvalidMetric(x, core::Error::New("scrape failed")), Const(Desc("y", "h"), MetricType::kGauge, 1)},
       {"scrape failed"}, {"y"}},
      {"other help",
       {Const(x, MetricType::kGauge, 1), Const(x_other_help, MetricType::kGauge, 2)},
       {"collected metric x{} has help \"other help\" but should have \"help x\""}, {"x"}},
      {"other type",
       {Const(xl, MetricType::kGauge, 1, {"1"}), Const(xl, MetricType::kCounter, 1, {"2"})},
       {"collected metric x{a=\"2\"} is a counter but should be a gauge"}, {"x"}},
      {"invalid label name",
       {Raw(x, MetricType::kGauge, {{"__a", "v"}}), Raw(x, MetricType::kGauge, {{"b-c", "v"}})},
       {"collected metric x{__a=\"v\"} has a label with an invalid name: \"__a\"",
        "collected metric x{b-c=\"v\"} has a label with an invalid name: \"b-c\""},
       {}},
      {"repeated label name", {Raw(x, MetricType::kGauge, {{"b", "1"}, {"a", "v"}, {"b", "2"}})},
       {"collected metric x{a=\"v\",b=\"1\",b=\"2\"} has two or more labels with the same name: \"b\""}, {}},
      {"label value not UTF-8", {Raw(x, MetricType::kGauge, {{"a", "\xe2\x82"}})},
       {"collected metric x{a=\"\\xe2\\x82\"} has a label named \"a\" whose value is not valid UTF-8"}, {}},
      {"same label values twice",
       {Const(xl, MetricType::kGauge, 1, {"v"}), Const(xl, MetricType::kGauge, 2, {"w"}), Const(xl, MetricType::kGauge, 3, {"v"})},
       {"collected metric x{a=\"v\"} was collected before with the same name and label values"}, {"x"}},
      {"one sample without labels beside labelled ones, twice",
       {Raw(x, MetricType::kGauge, {{"a", "v"}}), Raw(x, MetricType::kGauge, {}), Raw(x, MetricType::kGauge, {{"a", "w"}}),
        Raw(x, MetricType::kGauge, {})},
       {"collected metric x{} was collected before with the same name and label values"}, {"x"}},
      {"plain family named like a summary's count",
       {summary(rt), Const(rt_count, MetricType::kGauge, 1)},
       {"collected metric named \"rt_count\" collides with previously collected summary named \"rt\""}, {"rt"}},
      {"summary whose sum is a plain family",
       {Const(rt_sum, MetricType::kCounter, 1), summary(rt)},
       {"collected summary named \"rt\" collides with previously collected metric named \"rt_sum\""}, {"rt_sum"}},
      {"histogram whose bucket is a plain family",
       {Const(rt_bucket, MetricType::kUntyped, 1), histogram(rt)},
       {"collected histogram named \"rt\" collides with previously collected metric named \"rt_bucket\""}, {"rt_bucket"}},
      {"a summary has no buckets", {summary(rt), Const(rt_bucket, MetricType::kGauge, 1)}, {}, {"rt", "rt_bucket"}},
      {"summary with a quantile label", {Raw(rt, MetricType::kSummary, {{"quantile", "0.5"}})},
       {"collected summary rt{quantile=\"0.5\"} must not have an explicit \"quantile\" label"}, {}},
  };
  for (const auto& c : cases) {
    // A registry for each case, so that no collector of an earlier row adds samples or clashes to
    // this one.
    Registry r;
    ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(c.samples)));
    Gathered g = GatherSync(r);
    // Errors are expected in the order of the samples that caused them, as the row with two
    // invalid label names shows.
    EXPECT_EQ(Messages(g.errors), c.errors) << c.what;
    EXPECT_EQ(FamilyNames(g), c.families) << c.what;
  }
}

// No errors join into none, a single one passes through unchanged, and from two on there is a line
// with the count and then a line for each.
TEST(PromRegistry, ErrorsJoinIntoOne) {
  EXPECT_FALSE(JoinErrors({}));
  EXPECT_EQ(JoinErrors({core::Error::New("only one")}).message(), "only one");
  EXPECT_EQ(JoinErrors({core::Error::New("first"), core::Error::New("second")}).message(),
            "2 error(s) occurred:\n* first\n* second");
}

class ThrowingCollector final : public Collector {
 public:
  void Describe(DescSink&) override {}
  boost::asio::awaitable<void> Collect(MetricSink& sink) override {
    // Handed over before the throw, this sample must survive: a failing collector loses only what
    // it had not sent yet.
    sink.Add(MustNewConstMetric(Desc("before", "b"), MetricType::kGauge, 1));
    throw std::runtime_error("boom");
    // Not reached, but it makes the function a coroutine, so the exception is raised when Collect
    // is awaited and not when it is called.
    co_return;
  }
};

// Gather catches per collector, so the exception turns into an error with the text of what() and
// the collector registered afterwards still runs.
TEST(PromRegistry, ThrowingCollectorBecomesAnError) {
  Registry r;
  ASSERT_FALSE(r.Register(std::make_shared<ThrowingCollector>()));
  ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(std::vector<Sample>{Const(Desc("after", "a"), MetricType::kGauge, 1)})));
  Gathered g = GatherSync(r);
  EXPECT_EQ(Messages(g.errors), std::vector<std::string>{"collector failed: boom"});
  EXPECT_EQ(FamilyNames(g), (std::vector<std::string>{"after", "before"}));
}


// A collector that hands over one sample and defers work that ends once a
// timer of `delay` has run, noting when it ended.
class DeferringCollector final : public Collector {
 public:
  explicit DeferringCollector(std::chrono::milliseconds delay) : delay_(delay) {}
  void Describe(DescSink& sink) override { sink.Add(desc_); }
  boost::asio::awaitable<void> Collect(MetricSink& sink) override {
    sink.Add(MustNewConstMetric(desc_, MetricType::kGauge, 1));
    // With the gather's sink this returns as soon as the work is handed over; with a sink that
    // keeps the default Defer it returns once the work has ended.
    co_await sink.Defer(Later());
  }
  bool started() const { return started_; }
  bool ended() const { return ended_; }
  // Set this before the work ends, and keep whatever the function refers to alive until then.
  void OnEnd(std::function<void()> f) { on_end_ = std::move(f); }

 private:
  boost::asio::awaitable<void> Later() {
    // An awaitable runs nothing until it is awaited or spawned, so calling Later() leaves this
    // false. The flag therefore tells when the gather really starts the work.
    started_ = true;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay_);
    // Throws if the wait is cancelled, in which case ended_ stays false and the function from
    // OnEnd is not called.
    co_await timer.async_wait(boost::asio::use_awaitable);
    ended_ = true;
    if (on_end_) on_end_();
  }
  // Used both to announce and to sample, which lets the sample pass the check for announced
  // descriptors.
  Desc desc_{"deferring", "Defers its work"};
  std::chrono::milliseconds delay_;
  bool started_ = false;
  bool ended_ = false;
  std::function<void()> on_end_;
};

// Deferred work does not hold up what is done with the samples, and the
// gather ends only after it; outside a gather, it runs in place.
TEST(PromRegistry, AGatherEndsAfterTheWorkItsCollectionsDeferred) {
  // A delay of zero covers work that is over almost at once, 50 ms a wait that clearly outlasts
  // the collections.
  for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    auto first = std::make_shared<DeferringCollector>(delay);
    Registry r;
    ASSERT_FALSE(r.Register(first));
    ASSERT_FALSE(r.Register(std::make_shared<FixedCollector>(
        std::vector<Sample>{Const(Desc("fixed", "F"), MetricType::kGauge, 2)})));
    // Gather requires that the registry outlive its coroutine; declared after the registry, the
    // context and any coroutine left in it are destroyed first.
    boost::asio::io_context ioc;
    // Both start at the opposite of what is expected, so a callback that does not run cannot pass
    // the checks below.
    bool seen = false, ended_when_seen = true;
    std::optional<Gathered> out;
    boost::asio::co_spawn(
        ioc,
        r.Gather([&](const Gathered& g) {
          seen = true;
          ended_when_seen = first->ended();
          EXPECT_EQ(FamilyNames(g), (std::vector<std::string>{"deferring", "fixed"}));
        }),
        [&](std::exception_ptr failure, Gathered g) {
          // ASSERT_FALSE leaves only this lambda. The result then stays empty, and the
          // ASSERT_TRUE(out) after the run stops the test.
          ASSERT_FALSE(failure);
          out = std::move(g);
        });
    // Returns when no work is left, so the locals that the lambdas refer to are still there for
    // everything that runs.
    ioc.run();
    ASSERT_TRUE(out) << delay.count();
    EXPECT_TRUE(seen);
    if (delay.count() > 0) {
      EXPECT_FALSE(ended_when_seen);
    }
    // The counterpart of the check in the callback: not ended when the families were handed out,
    // but ended by the time the gather is.
    EXPECT_TRUE(first->ended());
    // What went to while_deferred is not kept beside it.
    EXPECT_TRUE(out->families.empty());
    EXPECT_TRUE(out->errors.empty());
  }
  // Outside a gatherer that runs it beside, Defer awaits the work at once.
  struct Count final : MetricSink {
    void Add(Sample) override { samples++; }
    int samples = 0;
  } sink;
  DeferringCollector alone(std::chrono::milliseconds(1));
  boost::asio::io_context ioc;
  // With detached, an exception from Collect goes unreported; the check of ended() below is what
  // shows that the work reached its end.
  boost::asio::co_spawn(ioc, alone.Collect(sink), boost::asio::detached);
  ioc.run();
  EXPECT_EQ(sink.samples, 1);
  EXPECT_TRUE(alone.ended());
}

// The first deferred work is awaited in place once the samples have been
// handled; any further work runs beside it. The gather ends after all of
// it.
TEST(PromRegistry, DeferredWorkBeyondTheFirstRunsBesideIt) {
  auto first = std::make_shared<DeferringCollector>(std::chrono::milliseconds(20));
  auto second = std::make_shared<DeferringCollector>(std::chrono::milliseconds(20));
  Registry r;
  // Order matters: collectors run in registration order, so the work of this one is deferred first
  // and becomes the piece that is awaited in place.
  ASSERT_FALSE(r.Register(first));
  // The second goes unchecked: the two share one descriptor. (Their samples
  // clash, which makes a gather error this test does not look at.)
  struct Unchecked final : Collector {
    explicit Unchecked(std::shared_ptr<DeferringCollector> c) : c_(std::move(c)) {}
    void Describe(DescSink&) override {}
    // Passes the gather's own sink on, so the work of the wrapped collector is deferred to the
    // same gather.
    boost::asio::awaitable<void> Collect(MetricSink& sink) override { co_await c_->Collect(sink); }
    std::shared_ptr<DeferringCollector> c_;
  };
  ASSERT_FALSE(r.Register(std::make_shared<Unchecked>(second)));
  boost::asio::io_context ioc;
  bool first_started_when_seen = true, second_started_when_first_ended = false;
  // Called when the first work ends. If the two ran one after the other, the second would not have
  // started by then and the flag would stay false.
  first->OnEnd([&] { second_started_when_first_ended = second->started(); });
  std::optional<Gathered> out;
  boost::asio::co_spawn(
      ioc, r.Gather([&](const Gathered&) { first_started_when_seen = first->started(); }),
      [&](std::exception_ptr failure, Gathered g) {
        ASSERT_FALSE(failure);
        out = std::move(g);
      });
  ioc.run();
  ASSERT_TRUE(out);
  // The first work is held back until the callback has returned, which is why it had not started
  // when the families were seen.
  EXPECT_FALSE(first_started_when_seen);
  EXPECT_TRUE(second_started_when_first_ended);
  EXPECT_TRUE(first->ended() && second->ended());
}

}  // namespace
}  // namespace prom
