// The endless main loop.
#include "daemon/mainloop.h"

#include <cstdio>
#include <cstdlib>

#include "core/kernel.h"
#include "core/signals.h"
#include "core/wake.h"
#include "daemon/loop_idle.h"
#include "net/if.h"
#include "print/prtnot.h"

namespace {

constexpr int kNoExit = -1;
int exit_status = kNoExit;

}  // namespace

void main_loop_exit(int status) { exit_status = status; }

// The network step holds the loop's only sleep: while nothing is ready it
// waits for a descriptor, the wake-up descriptor or the next timer.
void main_loop_step() {
  if (exit_status != kNoExit) {
    fflush(nullptr);
    exit(exit_status);
  }
  signals_poll();
  timer_poll();
  net_poll(loop_is_idle() ? idle_timeout_ms() : 0);
  loop_wake_deliver();
  port_status_poll();
  task_dispatch();
}

void main_loop_run() {
  for (;;) main_loop_step();
}
