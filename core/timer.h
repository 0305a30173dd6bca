// Tick clock (10 ms ticks, signed 64-bit, never going backwards) and the one
// sorted timer list that the main loop runs whenever the tick advances.
#pragma once
#include <cstdint>

#include "core/node.h"

using Ticks = int64_t;

constexpr int kTicksPerSecond = 100;

// Called as callback(user data, argument, expiry); runs in the kernel
// context and must not wait.
using TimerCallback = void (*)(uint32_t user, uint32_t arg, Ticks expiry);

struct TimerNode {
  Node link;  // data is non-null exactly while the node is in a list
  Ticks timeout = 0;
  Ticks expiry = 0;
  uint32_t arg = 0;
  uint32_t user = 0;
  TimerCallback callback = nullptr;
};

Ticks ticks_now();
void ticks_start();
Ticks ticks_at_start();
Ticks ticks_since_start();
// The tick at which the main loop last ran the timer list.
Ticks ticks_last_run();

// Tests drive time by hand: while set, ticks_now() returns this value.
void ticks_set_fake(bool on, Ticks value = 0);
void ticks_advance_fake(Ticks by);

void timer_add(TimerNode* node, Ticks timeout);
void timer_remove(TimerNode* node);
Ticks timer_run(Ticks now);
void timer_run_list(Node* head, Ticks now);
void timer_list_clear();
// One main-loop step: run the list when the tick count has advanced.
void timer_poll();
// The global list head (for tests and the statistics pages).
Node* timer_list();
