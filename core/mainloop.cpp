// The endless main loop.
#include "core/mainloop.h"

#include <time.h>

#include "core/kernel.h"
#include "core/signals.h"

namespace {

constexpr long kIdleSleepNs = 10 * 1000 * 1000;  // one tick

// Nothing is ready: give the processor away for a tick instead of spinning.
void idle_wait() {
  struct timespec ts = {0, kIdleSleepNs};
  nanosleep(&ts, nullptr);
}

}  // namespace

void main_loop_step() {
  signals_poll();
  timer_poll();
  if (!task_any_ready()) {
    idle_wait();
    return;
  }
  task_dispatch();
}

void main_loop_run() {
  for (;;) main_loop_step();
}
