// The endless main loop: each turn in order, the sleep only when idle.
#include "daemon/mainloop.h"

#include <cstdio>
#include <cstdlib>

#include "core/flash.h"
#include "core/kernel.h"
#include "core/signals.h"
#include "net/frame.h"
#include "net/if.h"
#include "print/lp.h"
#include "print/port_config.h"
#include "print/prtnot.h"

namespace {

constexpr int kNoExit = -1;
constexpr int kIdleWaitMs = 30;  // longest sleep of an idle loop
constexpr int kMsPerTick = 1000 / kTicksPerSecond;
int exit_status = kNoExit;

// A job holds a port: its printer's completions come through the port poll
// of each loop turn, which the idle wait would hold back.
bool job_on_a_port() {
  for (int port = 0; port < kPortCount; ++port)
    if (lp_session_owner(port) >= 0) return true;
  return false;
}

// Nothing to run, no job on a port, the flash device free and every frame
// buffer back: sleep until the raw socket or a registered descriptor is
// ready, the next timer is due, or at most kIdleWaitMs. Frames need not keep the loop awake for a
// while after them, since the wait itself watches every descriptor.
bool loop_is_idle() {
  return !task_any_ready() && frame_pool_idle() && !job_on_a_port() && !flash_is_open();
}

int idle_timeout_ms() {
  Node* head = timer_list();
  if (head->empty()) return kIdleWaitMs;
  Ticks due = static_cast<TimerNode*>(head->next->data)->expiry - ticks_now();
  if (due <= 0) return 1;  // runs at the next turn; never spin meanwhile
  return due * kMsPerTick < kIdleWaitMs ? static_cast<int>(due * kMsPerTick) : kIdleWaitMs;
}

// The process ends here, on the loop's own stack, never on a task's.
void exit_if_asked() {
  if (exit_status == kNoExit) return;
  fflush(nullptr);
  exit(exit_status);
}

}  // namespace

void main_loop_exit(int status) { exit_status = status; }

// The network step holds the loop's only sleep: while nothing is ready it
// waits for a descriptor, the next timer or at most 30 ms.
void main_loop_step() {
  exit_if_asked();
  signals_poll();
  timer_poll();
  net_poll(loop_is_idle() ? idle_timeout_ms() : 0);
  port_status_poll();
  task_dispatch();
}

void main_loop_run() {
  for (;;) main_loop_step();
}
