// Wakes the main loop's one wait from outside the task kernel: a signal
// handler or another thread (the flash writer). The wait watches one
// eventfd; what a thread wants a task to hear is posted by the loop itself.
#pragma once
#include <cstdint>

// The descriptor the loop's wait watches for reading (-1 when none could
// be made; the loop then relies on its timers).
int loop_wake_fd();
// Make the wait return. Safe in a signal handler and from any thread.
void loop_wake();
// From any thread: post events to a task at the loop's next turn.
void loop_wake_task(int task, uint32_t events);
// The loop, after its wait reported the descriptor: empty it.
void loop_wake_drain();
// The loop, every turn: post what threads asked for (cheap when nothing).
void loop_wake_deliver();
