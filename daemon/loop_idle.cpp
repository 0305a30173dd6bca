// The main loop's sleep decision: it names the subsystems whose state keeps
// the loop awake.
#include "daemon/loop_idle.h"

#include "core/flash.h"
#include "core/kernel.h"
#include "net/frame.h"
#include "print/lp.h"
#include "print/port_config.h"

namespace {

constexpr int kMsPerTick = 1000 / kTicksPerSecond;

// A job holds a port: its printer's completions come through the port poll
// of each loop turn, which the idle wait would hold back.
bool job_on_a_port() {
  for (int port = 0; port < kPortCount; ++port)
    if (lp_session_owner(port) >= 0) return true;
  return false;
}

}  // namespace

// Nothing to run, no job on a port, the flash device free and every frame
// buffer back: sleep until the raw socket or a registered descriptor is
// ready, the next timer is due, or at most kIdleWaitMs. Frames need not keep
// the loop awake for a while after them, since the wait itself watches every
// descriptor.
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
