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

using BufPoolProgress = void (*)(intptr_t arg, int code);

void bufpool_init(int32_t buffer_size);
int bufpool_reserve(Ticks timeout);
IoBuffer bufpool_get();
IoBuffer bufpool_wait_get(BufPoolProgress callback, intptr_t arg);
void bufpool_put(IoBuffer* buffer);
void bufpool_release_all();
// Buffers currently back in the ring.
int bufpool_available();
