// The shared receive-buffer pool: four large buffers that one job at a time
// reserves, fills from the network and hands to the port, which gives each
// back on release.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "core/timer.h"

constexpr int kBufPoolBuffers = 4;
constexpr int32_t kBufPoolDefaultSize = 32632;

// Called each time bufpool_wait_get has waited a while more (waited: the
// ticks so far): false ends the wait without a buffer.
using BufPoolWaiting = bool (*)(intptr_t arg, Ticks waited);

void bufpool_init(int32_t buffer_size);
// The pool for the calling task when it is free and no task waits ahead
// of it: 1, its buffers in the ring. Else 0, and the task is in line (it
// keeps its place when it asks again): EV_BUFPOOL_TURN tells it that its
// turn came. A task that stops waiting leaves the line by bufpool_leave,
// so that the turn passes on.
int bufpool_reserve();
void bufpool_leave();
IoBuffer bufpool_get();
// A buffer of the pool, waiting while all are out; one with no base when
// waiting said to stop.
IoBuffer bufpool_wait_get(BufPoolWaiting waiting, intptr_t arg);
void bufpool_put(IoBuffer* buffer);
void bufpool_release_all();
// Buffers currently back in the ring.
int bufpool_available();
