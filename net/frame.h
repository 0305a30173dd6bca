// The device's own link layer beside the kernel's IP stack: a fixed pool of
// 2 KB receive buffers and per-task transmit frame descriptors.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kFrameBuffers = 48;
constexpr size_t kFrameBufferSize = 2048;
constexpr int kFrameSegments = 16;
constexpr size_t kFrameDescAlign = 256;
constexpr uint32_t EV_FRAME_SENT = 0x8;

struct FrameSegment {
  const void* data;
  size_t length;
};

// A transmit frame descriptor: the gather list of one outgoing frame.
struct alignas(kFrameDescAlign) FrameDesc {
  FrameSegment segments[kFrameSegments + 1];  // 1..count used; count: outermost
  int count;
  void* allocation;
  uint8_t eth_header[14];
  int owner;       // task woken with EV_FRAME_SENT once the frame has left
  uint8_t queued;  // 1 while on the transmit ring
};

FrameDesc* frame_desc_alloc();
void frame_desc_free(FrameDesc* desc);
void frame_desc_init(FrameDesc* desc);
void frame_desc_reset(FrameDesc* desc);

// The receive buffer pool.
void frame_pool_init();
// Give back the buffer holding `address` (any address within the block).
void frame_free(const void* address);
// Buffers available for reception.
int frame_pool_free_count();
