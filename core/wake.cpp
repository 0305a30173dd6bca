// The loop's wake-up descriptor and the mailbox of thread-to-task posts.
#include "core/wake.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/kernel.h"

namespace {

constexpr int kWakeSlots = 4;  // threads posting at once: the flash writer only

struct WakeSlot {
  int task = -1;
  uint32_t events = 0;
};

// Made before main, so a signal handler never sees it half set up.
int make_fd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
const int wake_fd = make_fd();

pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
WakeSlot slots[kWakeSlots];
std::atomic<bool> posted{false};

void store_post(int task, uint32_t events) {
  for (WakeSlot& s : slots) {
    if (s.task == task || s.task < 0) {
      s.task = task;
      s.events |= events;
      return;
    }
  }
}

}  // namespace

int loop_wake_fd() { return wake_fd; }

void loop_wake() {
  if (wake_fd < 0) return;
  int saved = errno;  // a signal handler must leave errno as it found it
  uint64_t one = 1;
  ssize_t n = write(wake_fd, &one, sizeof one);
  (void)n;  // a full counter already wakes the wait
  errno = saved;
}

void loop_wake_task(int task, uint32_t events) {
  pthread_mutex_lock(&slots_lock);
  store_post(task, events);
  posted.store(true, std::memory_order_release);
  pthread_mutex_unlock(&slots_lock);
  loop_wake();
}

void loop_wake_drain() {
  uint64_t count;
  ssize_t n = read(wake_fd, &count, sizeof count);
  (void)n;  // nothing to read is as good as read
}

void loop_wake_deliver() {
  if (!posted.load(std::memory_order_acquire)) return;
  WakeSlot taken[kWakeSlots];
  pthread_mutex_lock(&slots_lock);
  for (int i = 0; i < kWakeSlots; ++i) {
    taken[i] = slots[i];
    slots[i] = WakeSlot{};
  }
  posted.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(&slots_lock);
  for (const WakeSlot& s : taken)
    if (s.task >= 0) task_post(s.task, s.events);
}
