// The shared receive-buffer pool.
#include "print/bufpool.h"

#include <cstdlib>

#include "core/kernel.h"

namespace {

// Lends one block of memory, cut into equal buffers, to one job at a time. A task reserves it,
// takes buffers from the ring, and gets them back into the ring through bufpool_put, which
// bufpool_init registers as the release hook. bufpool_release_all then frees the block and posts
// the turn to the first task in line.
constexpr Ticks kAllocRetryTicks = 500;
constexpr Ticks kWaitSliceTicks = 100;

// One job at a time holds the buffers; the tasks that wait for them are
// served in the order they came.
struct BufPool {
  BufferRing ring;
  bool held = false;
  int line[kMaxTasks] = {};
  int waiting = 0;
  int32_t size = 0;
  uint8_t* block = nullptr;
} pool;

int place_in_line(int task) {
  for (int i = 0; i < pool.waiting; ++i)
    if (pool.line[i] == task) return i;
  return -1;
}

void leave_line(int place) {
  for (int i = place + 1; i < pool.waiting; ++i) pool.line[i - 1] = pool.line[i];
  --pool.waiting;
}

void call_next() {
  if (!pool.held && pool.waiting > 0) task_post(pool.line[0], EV_BUFPOOL_TURN);
}

}  // namespace

void bufpool_init(int32_t buffer_size) {
  buffer_release_register(kBufShared, bufpool_put);
  pool.size = buffer_size;
  while (pool.ring.count()) pool.ring.pop();
}

int bufpool_reserve() {
  int self = task_self();
  int place = place_in_line(self);
  // A newcomer may not pass the tasks in line, even while the pool is free and the first of them
  // has yet to act on its turn.
  if (pool.held || place > 0 || (place < 0 && pool.waiting > 0)) {
    if (place < 0 && self >= 0) pool.line[pool.waiting++] = self;
    return 0;
  }
  // With a size of 32632 the block takes 130528 bytes, and the buffers start at 0, 32632, 65264
  // and 97896.
  pool.block = static_cast<uint8_t*>(malloc(static_cast<size_t>(pool.size) * kBufPoolBuffers));
  if (!pool.block) {
    task_wait(0, kAllocRetryTicks);
    // Still first: the turn stands.
    if (place < 0 && self >= 0) pool.line[pool.waiting++] = self;
    call_next();
    return 0;
  }
  if (place == 0) leave_line(0);
  pool.held = true;
  for (int i = 0; i < kBufPoolBuffers; ++i) {
    IoBuffer b;
    b.cursor = b.base = pool.block + static_cast<size_t>(i) * pool.size;
    b.length = b.capacity = pool.size;
    b.flags = kBufShared;
    pool.ring.push(b);
  }
  return 1;
}

void bufpool_leave() {
  int place = place_in_line(task_self());
  if (place < 0) return;
  leave_line(place);
  // The turn may already have been posted to the task that leaves, so it must be passed on;
  // leaving from further back changes nobody's turn.
  if (place == 0) call_next();
}

IoBuffer bufpool_get() {
  IoBuffer* front = pool.ring.front();
  if (!front) return IoBuffer{};
  IoBuffer b = *front;
  pool.ring.pop();
  return b;
}

IoBuffer bufpool_wait_get(BufPoolWaiting waiting, intptr_t arg) {
  Ticks waited = 0;
  while (pool.ring.count() == 0) {
    task_wait(EV_THINPRINT, kWaitSliceTicks);
    waited += kWaitSliceTicks;
    if (waiting && !waiting(arg, waited)) return {};
  }
  IoBuffer b = bufpool_get();
  // bufpool_put keeps its ring copies without this flag; unless it is set again, the buffer's
  // return would be ignored.
  b.flags |= kBufShared;
  b.length = pool.size;
  return b;
}

void bufpool_put(IoBuffer* b) {
  if (!(b->flags & kBufShared)) return;
  b->cursor = b->base;
  b->length = pool.size;
  if (pool.ring.count() < BufferRing::kMax && pool.size != 0) {
    IoBuffer copy = *b;
    copy.flags &= ~kBufShared;
    pool.ring.push(copy);
    // A second put of the same buffer now returns at the top, so it cannot enter the ring twice.
    b->flags &= ~kBufShared;
    task_broadcast(EV_THINPRINT);
  }
}

// Waits without a time limit until all four buffers are back, because a buffer still out points
// into the block freed here.
void bufpool_release_all() {
  while (pool.ring.count() < kBufPoolBuffers) task_wait(EV_THINPRINT, kWaitSliceTicks);
  while (pool.ring.count()) pool.ring.pop();
  free(pool.block);
  pool.block = nullptr;
  pool.held = false;
  call_next();
}

int bufpool_available() { return pool.ring.count(); }
