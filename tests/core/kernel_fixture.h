// A kernel stepped by the test with a fake clock.
#pragma once
#include <gtest/gtest.h>

#include "core/kernel.h"

class KernelTest : public ::testing::Test {
protected:
  static inline void (*step_hook)() = nullptr;

  void SetUp() override {
    task_init();
    ticks_set_fake(true, 1000);
    ticks_start();
  }
  void TearDown() override {
    run();
    for (int i = 0; i < kMaxTasks; ++i) {
      EXPECT_EQ(task_slot(i)->state, TASK_FREE) << "task " << i << " still alive";
    }
    ticks_set_fake(false);
  }
  // Run the main loop's kernel steps until no task is ready; fixtures of
  // other rooms add their own step (the socket poller) through step_hook.
  static void run() {
    for (int guard = 0; guard < 100000; ++guard) {
      timer_poll();
      if (step_hook) step_hook();
      if (!task_any_ready()) return;
      task_dispatch();
    }
    FAIL() << "kernel never went idle";
  }
  // Advance the fake clock tick by tick, running the loop at each.
  static void advance(Ticks n) {
    for (Ticks i = 0; i < n; ++i) {
      ticks_advance_fake(1);
      run();
    }
  }
};
