// The endless main loop.
#include "core/mainloop.h"

#include "core/kernel.h"
#include "net/if.h"

// The network step also holds the loop's only sleep: while nothing is
// ready it waits for a descriptor, the next timer or at most 30 ms.
void main_loop_step() {
  timer_poll();
  net_poll();
  task_dispatch();
}

void main_loop_run() {
  for (;;) main_loop_step();
}
