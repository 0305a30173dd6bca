// The socket receive-buffer pool: a stack of free buffers in one block.
#include "net/rxpool.h"

#include <cstdlib>

namespace {

struct RxPool {
  uint8_t* block = nullptr;
  uint8_t* free_list[kRxBuffers];
  int free_count = 0;
  bool tried = false;
} pool;

bool pool_ready() {
  if (pool.block || pool.tried) return pool.block != nullptr;
  pool.tried = true;
  pool.block = static_cast<uint8_t*>(malloc(static_cast<size_t>(kRxBufferSize) * kRxBuffers));
  if (!pool.block) return false;
  buffer_release_register(kBufRxPool, rxpool_put);
  for (int i = kRxBuffers - 1; i >= 0; --i) pool.free_list[pool.free_count++] = pool.block + i * kRxBufferSize;
  return true;
}

}  // namespace

int rxpool_get(IoBuffer* out) {
  if (!pool_ready() || pool.free_count == 0) return 0;
  uint8_t* b = pool.free_list[--pool.free_count];
  *out = IoBuffer{};
  out->cursor = out->base = b;
  out->capacity = kRxBufferSize;
  out->flags = kBufRxPool;
  return 1;
}

void rxpool_put(IoBuffer* buffer) {
  buffer->flags &= ~kBufRxPool;
  if (pool.free_count < kRxBuffers) pool.free_list[pool.free_count++] = buffer->base;
}

int rxpool_available() { return pool.free_count; }
