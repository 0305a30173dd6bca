// The main loop's sleep decision.
#include "daemon/loop_idle.h"

#include "core/kernel.h"
#include "net/frame.h"

namespace {

constexpr int kMsPerTick = 1000 / kTicksPerSecond;

}  // namespace

// Printer ports, the flash writer and signals all wake the wait through
// their descriptors, so what a task holds does not matter.
bool loop_is_idle() { return !task_any_ready() && frame_pool_idle(); }

int idle_timeout_ms() {
  Node* head = timer_list();
  if (head->empty()) return -1;
  Ticks due = static_cast<TimerNode*>(head->next->data)->expiry - ticks_now();
  if (due <= 0) return 1;  // runs at the next turn; never spin meanwhile
  return due * kMsPerTick < kLongestWaitMs ? static_cast<int>(due * kMsPerTick) : kLongestWaitMs;
}
