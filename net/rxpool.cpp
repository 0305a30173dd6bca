// The socket receive-buffer pool: a stack of free buffers in one block,
// mapped at the first read. Memory is committed only as buffers are first
// written; when more than the kept ones were out at a time (a large job's
// bulk-out credits) and every buffer has stayed back for a while, the pages
// beyond them go back to the system, so an idle pool holds what small jobs
// use. Not at a connection's close: jobs back to back would fault every
// page in again.
#include "net/rxpool.h"

#include <sys/mman.h>

#include "core/timer.h"

namespace {

constexpr size_t kBlockSize = static_cast<size_t>(kRxBufferSize) * kRxBuffers;
// How long the whole pool waits before it gives pages back: jobs back to
// back keep theirs.
constexpr Ticks kTrimIdle = 2 * kTicksPerSecond;

struct RxPool {
  uint8_t* block = nullptr;
  uint8_t* free_list[kRxBuffers];
  int free_count = 0;
  int deepest = 0;  // most buffers out at once since the last trim
  bool tried = false;
  TimerNode trim_timer;
} pool;

// The free list in address order, the first buffer on top: a stack then
// hands out only as many of the lowest buffers as were ever out at once.
void stack_in_order() {
  pool.free_count = 0;
  for (int i = kRxBuffers - 1; i >= 0; --i) pool.free_list[pool.free_count++] = pool.block + i * kRxBufferSize;
}

bool pool_ready() {
  if (pool.block || pool.tried) return pool.block != nullptr;
  pool.tried = true;
  void* block = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  pool.block = static_cast<uint8_t*>(block);
  buffer_release_register(kBufRxPool, rxpool_put);
  stack_in_order();
  return true;
}

bool trim_due() { return pool.free_count == kRxBuffers && pool.deepest > kRxBuffersKept; }

void trim() {
  timer_remove(&pool.trim_timer);
  stack_in_order();
  size_t kept = static_cast<size_t>(kRxBufferSize) * kRxBuffersKept;
  madvise(pool.block + kept, kBlockSize - kept, MADV_DONTNEED);
  pool.deepest = 0;
}

void trim_when_idle(uint32_t, uint32_t, Ticks) {
  if (trim_due()) trim();  // else out again: the next return retries
}

}  // namespace

int rxpool_get(IoBuffer* out) {
  if (!pool_ready() || pool.free_count == 0) return 0;
  timer_remove(&pool.trim_timer);  // busy again: the idle wait starts over at the next return
  uint8_t* b = pool.free_list[--pool.free_count];
  if (kRxBuffers - pool.free_count > pool.deepest) pool.deepest = kRxBuffers - pool.free_count;
  *out = IoBuffer{};
  out->cursor = out->base = b;
  out->capacity = kRxBufferSize;
  out->flags = kBufRxPool;
  return 1;
}

void rxpool_put(IoBuffer* buffer) {
  buffer->flags &= ~kBufRxPool;
  if (pool.free_count < kRxBuffers) pool.free_list[pool.free_count++] = buffer->base;
  if (!trim_due() || pool.trim_timer.link.linked()) return;
  pool.trim_timer.callback = trim_when_idle;
  timer_add(&pool.trim_timer, kTrimIdle);
}

int rxpool_available() { return pool.free_count; }
