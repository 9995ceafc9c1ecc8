/*
 * Checks how many loops EventLoop makes by narrowing the calling thread's affinity mask before
 * constructing one, since the default count is taken from that mask in the constructor. The loops
 * are never started; thread_count() already gives their number.
 */
#include "platform/asio/event_loop.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace asiox {
namespace {

// The cores this thread may run on, lowest first.
std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  }
  return cores;
}

// Holds this thread to the first `count` of `cores` while it lives.
class HeldToCores {
 public:
  // `count` must not exceed cores.size(): the indexing is unchecked.
  HeldToCores(const std::vector<int>& cores, size_t count) {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count; i++) CPU_SET(cores[i], &set);
    ok_ = ::sched_setaffinity(0, sizeof set, &set) == 0;
  }
  // Without this, later cases and tests would see only the narrowed mask.
  ~HeldToCores() { ::sched_setaffinity(0, sizeof before_, &before_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t before_;
  bool ok_ = false;
};

TEST(EventLoopTest, MakesOneLoopForEveryTwoAllowedCoresAtLeastOneAtMostTwo) {
  const std::vector<int> cores = AllowedCores();
  ASSERT_FALSE(cores.empty());
  // Half the cores, rounded down, then clamped: 1 gives 0, raised to 1; 5 gives 2; 15 gives 7, cut
  // to 2.
  const struct {
    size_t cores;
    unsigned loops;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 2}, {15, 2}};
  for (const auto& c : cases) {
    if (c.cores > cores.size()) continue;  // more than this machine lets the test hold
    HeldToCores held(cores, c.cores);
    ASSERT_TRUE(held.ok()) << c.cores;
    EventLoop loop;
    EXPECT_EQ(loop.thread_count(), c.loops) << c.cores << " cores";
  }
}

TEST(EventLoopTest, MakesTheLoopsAskedForWhateverTheCores) {
  const std::vector<int> cores = AllowedCores();
  ASSERT_FALSE(cores.empty());
  HeldToCores held(cores, 1);
  ASSERT_TRUE(held.ok());
  // Three is above both the one-core default and kMostLoops, so neither limit may apply.
  EventLoop loop(3);
  EXPECT_EQ(loop.thread_count(), 3u);
}

}  // namespace
}  // namespace asiox
