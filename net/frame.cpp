// Receive buffer pool and transmit frame descriptors.
#include "net/frame.h"

#include <cstdlib>
#include <cstring>

#include "core/kernel.h"

namespace {

constexpr int kRingSize = 64;

struct FramePool {
  uint8_t* block;                 // 48 buffers of 2 KB at 2 KB boundaries
  uint8_t* ring[kRingSize];
  int insert;                     // where the next freed buffer goes
  int receive;                    // next buffer to receive into
  int consume;                    // next received buffer to hand out
  int free_count;
} pool;

}  // namespace

FrameDesc* frame_desc_alloc() {
  void* mem = aligned_alloc(kFrameDescAlign, sizeof(FrameDesc));
  if (!mem) return nullptr;
  FrameDesc* d = static_cast<FrameDesc*>(mem);
  d->allocation = mem;
  return d;
}

void frame_desc_free(FrameDesc* desc) {
  if (desc) free(desc->allocation);
}

void frame_desc_init(FrameDesc* desc) {
  void* allocation = desc->allocation;
  memset(desc, 0, sizeof *desc);
  memset(desc->eth_header, 0xff, 12);
  desc->allocation = allocation;
  frame_desc_reset(desc);
}

void frame_desc_reset(FrameDesc* desc) {
  desc->owner = task_self();
  desc->count = 0;
  desc->queued = 0;
}

void frame_pool_init() {
  if (!pool.block) {
    pool.block = static_cast<uint8_t*>(aligned_alloc(kFrameBufferSize, kFrameBufferSize * kFrameBuffers));
    if (!pool.block) abort();  // the daemon cannot work without its frame pool
  }
  pool.insert = pool.receive = pool.consume = 0;
  pool.free_count = 0;
  for (int i = 0; i < kFrameBuffers; ++i) frame_free(pool.block + i * kFrameBufferSize);
}

void frame_free(const void* address) {
  auto a = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{kFrameBufferSize - 1};
  pool.ring[pool.insert] = reinterpret_cast<uint8_t*>(a);
  pool.insert = (pool.insert + 1) % kRingSize;
  ++pool.free_count;
}

int frame_pool_free_count() { return pool.free_count; }
