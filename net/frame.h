// The device's own link layer beside the kernel's IP stack: a fixed pool of
// 2 KB receive buffers filled from the raw packet socket and handed to the
// handler of their type, per-task transmit frame descriptors sent through a
// small transmit ring, and the interface counters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/events.h"

constexpr int kFrameBuffers = 48;
constexpr size_t kFrameBufferSize = 2048;
constexpr int kFrameRingSize = 64;
constexpr int kFrameSegments = 16;
constexpr size_t kFrameDescAlign = 256;
constexpr int kTxRingSize = 16;
constexpr int kEthHeaderSize = 14;
constexpr int kEthAddrSize = 6;
constexpr int kMaxFrameReceived = 1518;  // with the 4-byte frame check sequence
constexpr int kMaxFrameSent = 1514;      // without it
constexpr int kFcsSize = 4;
constexpr int kPayloadSumOffset = 34;    // behind Ethernet and a 20-byte IPv4 header

// Receive flags of a frame buffer.
constexpr uint16_t kFrameToDevice = 0x20;
constexpr uint16_t kFrameBroadcast = 0x40;
constexpr uint16_t kFrameOther = 0x80;  // multicast or foreign unicast
constexpr uint16_t kFrameOversize = 0x100;
constexpr uint16_t kFrameChecksumPending = 0x200;  // the sender left the checksum to the link

constexpr uint16_t kEthTypeIpv4 = 0x0800;
constexpr uint16_t kEthTypeArp = 0x0806;
constexpr uint16_t kEthTypeMin = 1536;  // below: an 802.3 length field

// The head of one 2 KB receive block, followed by the frame as received.
struct FrameBuffer {
  uint16_t payload_sum;  // checksum of bytes 34..end (UDP/TCP behind IPv4)
  uint16_t length;       // received length + 4 while in the ring
  uint16_t reserved;
  uint16_t flags;
  uint8_t frame[kMaxFrameReceived];
};
static_assert(sizeof(FrameBuffer) <= kFrameBufferSize);

struct FrameSegment {
  const void* data;
  size_t length;
};

// A transmit frame descriptor: the gather list of one outgoing frame.
struct alignas(kFrameDescAlign) FrameDesc {
  FrameSegment segments[kFrameSegments + 1];  // 1..count used; count: outermost
  int count;
  void* allocation;
  uint8_t eth_header[kEthHeaderSize];
  int owner;       // task woken with EV_FRAME_SENT once the frame has left
  uint8_t queued;  // 1 while on the transmit ring
};

// The interface counters (all 32-bit, in this order).
struct NetStats {
  uint32_t rx_bytes;
  uint32_t rx_frames;
  uint32_t rx_broadcast;
  uint32_t rx_other;
  uint32_t rx_oversize;
  uint32_t rx_no_buffer;
  uint32_t unused7[3];
  uint32_t rx_oversize_again;
  uint32_t tx_bytes;
  uint32_t tx_frames;
  uint32_t unused13[10];
  uint32_t rx_unicast;
  uint32_t rx_non_unicast;
  uint32_t rx_unknown_type;
  uint32_t tx_unicast;
  uint32_t tx_non_unicast;
  uint32_t unused28;
  uint32_t tx_refused;
  uint32_t tx_waiting;
  uint32_t unused31;
};

FrameDesc* frame_desc_alloc();
void frame_desc_free(FrameDesc* desc);
void frame_desc_init(FrameDesc* desc);
void frame_desc_reset(FrameDesc* desc);

// The receive buffer pool and ring.
void frame_pool_init();
// Give back the buffer holding `address` (any address within the block).
void frame_free(const void* address);
// Buffers available for reception.
int frame_pool_free_count();
// True when no received buffer is out (or the pool is not set up).
bool frame_pool_idle();

// Let the kernel copy up to the raw socket only what frame_input serves:
// ARP, and UDP datagrams to the configuration port; not the device's own
// transmissions. 1 attached, 0 failed (every frame then comes up).
int frame_attach_input_filter(int raw_fd);
// Drain the frames pending on the raw socket into the ring without waiting.
void frame_receive(int raw_fd, int if_index);
// The next received buffer, or null.
FrameBuffer* frame_next();
// Hand every received buffer to the frame handler.
void frame_dispatch();

// Frame handlers return non-zero when the buffer may be freed, 0 when they
// kept it (and free it later with frame_free).
using FrameHandler = int (*)(FrameBuffer* frame);
using FramePayloadHandler = int (*)(FrameBuffer* frame, uint8_t* payload, int length);
// Where received frames go, set by their owners at bring-up; while a member
// is null the frames it would take are freed.
struct FrameHooks {
  FrameHandler input = nullptr;  // every frame (bring-up: frame_input)
  FramePayloadHandler ipv4_input = nullptr;
  FramePayloadHandler arp_input = nullptr;
};
extern FrameHooks frame_hooks;
int frame_input(FrameBuffer* frame);

// Queue the descriptor's segments behind an Ethernet header: 1 queued, 0 not.
int frame_send(FrameDesc* desc, const uint8_t* destination, uint16_t type);
int frame_tx_queue(FrameDesc* desc);
void frame_tx_send();
void frame_tx_run();
void frame_tx_reset();
void frame_desc_done(FrameDesc* desc);
// From now on frame_send refuses every frame (shutdown).
void net_set_stopping();

void net_stats_init();
NetStats net_stats_snapshot();
