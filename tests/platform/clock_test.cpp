// Setting the daemon's clock on a host moves only the process's own clock.
#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(Clock, OnAHostSettingTheClockLeavesTheMachinesClockAlone) {
  ASSERT_FALSE(clock_is_system());
  timeval before;
  gettimeofday(&before, nullptr);
  const int64_t year_2001 = 978307200;
  ASSERT_EQ(clock_set(year_2001, 0), 1);
  timeval machine, own;
  gettimeofday(&machine, nullptr);
  clock_now(&own);
  EXPECT_GE(machine.tv_sec, before.tv_sec);
  EXPECT_LT(own.tv_sec - year_2001, 60);
  EXPECT_GE(own.tv_sec, year_2001);
  // Back to the machine's time for the tests that follow.
  ASSERT_EQ(clock_set(machine.tv_sec, static_cast<int32_t>(machine.tv_usec)), 1);
  clock_now(&own);
  EXPECT_LT(own.tv_sec - machine.tv_sec, 60);
}
