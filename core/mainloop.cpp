// The endless main loop.
#include "core/mainloop.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "core/kernel.h"
#include "core/signals.h"
#include "print/prtnot.h"

namespace {

constexpr long kIdleSleepNs = 10 * 1000 * 1000;  // one tick
constexpr int kNoExit = -1;
int exit_status = kNoExit;

// Nothing is ready: give the processor away for a tick instead of spinning.
void idle_wait() {
  struct timespec ts = {0, kIdleSleepNs};
  nanosleep(&ts, nullptr);
}

}  // namespace

void main_loop_exit(int status) { exit_status = status; }

void main_loop_step() {
  if (exit_status != kNoExit) {
    fflush(nullptr);
    exit(exit_status);
  }
  signals_poll();
  timer_poll();
  port_status_poll();
  if (!task_any_ready()) {
    idle_wait();
    return;
  }
  task_dispatch();
}

void main_loop_run() {
  for (;;) main_loop_step();
}
