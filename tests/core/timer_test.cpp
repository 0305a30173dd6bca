// The sorted timer list and the tick clock.
#include <unistd.h>

#include <vector>

#include "kernel_fixture.h"
#include "platform/board.h"

namespace {

// Arms timers whose callbacks append their user number to this shared log, then moves the clock
// and compares the order. The log outlives a test, so each test that uses it clears it first.
std::vector<uint32_t> fired;

void record(uint32_t user, uint32_t, Ticks) { fired.push_back(user); }

// Re-arms itself with a zero timeout: must run once per tick, not loop.
void rearm_zero(uint32_t user, uint32_t arg, Ticks);
// Lives outside the test because the callback has to reach its own node to arm it again.
TimerNode rearming;
void rearm_zero(uint32_t user, uint32_t, Ticks) {
  fired.push_back(user);
  timer_add(&rearming, 0);
}

}  // namespace

using TimerTest = KernelTest;

TEST_F(TimerTest, EqualExpiriesRunInInsertionOrder) {
  fired.clear();
  TimerNode n[4];
  Ticks timeouts[4] = {5, 3, 5, 3};
  for (uint32_t i = 0; i < 4; ++i) {
    n[i].user = i;
    n[i].callback = record;
    timer_add(&n[i], timeouts[i]);
  }
  advance(2);
  EXPECT_TRUE(fired.empty());
  advance(3);
  // Nodes 1 and 3 expire at tick 3, nodes 0 and 2 at tick 5; within a pair the earlier insertion
  // runs first.
  EXPECT_EQ(fired, (std::vector<uint32_t>{1, 3, 0, 2}));
  EXPECT_TRUE(timer_list()->empty());
}

TEST_F(TimerTest, ZeroAndNegativeTimeoutsRunAtTheNextTickOnly) {
  fired.clear();
  TimerNode a, b;
  a.user = 1;
  a.callback = record;
  b.user = 2;
  b.callback = record;
  timer_add(&a, 0);
  timer_add(&b, -5);
  timer_poll();  // same tick value: the loop does not run the list
  EXPECT_TRUE(fired.empty());
  advance(1);
  // The node with -5 was added last but sorts ahead of the one with 0.
  EXPECT_EQ(fired, (std::vector<uint32_t>{2, 1}));
}

TEST_F(TimerTest, CallbackRearmingWithZeroRunsOncePerTick) {
  fired.clear();
  rearming.user = 9;
  rearming.callback = rearm_zero;
  timer_add(&rearming, 1);
  advance(3);
  EXPECT_EQ(fired.size(), 3u);
  // The callback has armed the node again, so it would stay in the list after the test.
  timer_remove(&rearming);
  EXPECT_FALSE(rearming.link.linked());
}

TEST_F(TimerTest, RemovedNodeNeverRuns) {
  fired.clear();
  TimerNode a;
  a.callback = record;
  timer_add(&a, 2);
  timer_remove(&a);
  timer_remove(&a);  // twice is harmless
  advance(5);
  EXPECT_TRUE(fired.empty());
}

TEST(TickClock, AdvancesWithoutTheBoardDevice) {
  ticks_set_fake(false);
  board_close();
  Ticks before = ticks_now();
  usleep(40000);
  EXPECT_GT(ticks_now(), before);
}
