// Receive buffer pool and ring, frame dispatch by type, transmit frame
// descriptors and the transmit ring, and the interface counters.
#include "net/frame.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "net/if.h"
#include "net/ipv4.h"

namespace {

const uint8_t kBroadcastMac[kEthAddrSize] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct FramePool {
  uint8_t* block;  // 48 buffers of 2 KB at 2 KB boundaries
  uint8_t* ring[kFrameRingSize];
  int insert;   // where the next freed buffer goes
  int receive;  // next buffer to receive into
  int consume;  // next received buffer to hand out
  int free_count;
  uint8_t discard[kMaxFrameReceived];  // takes frames while no buffer is free
} pool;

struct TxEntry {
  FrameDesc* desc;
  int count;
};

struct TxRing {
  TxEntry entries[kTxRingSize];
  int write, send, done;
} tx;

NetStats stats;
bool stopping;

// A payload no input was set for is freed.
int payload_input(FramePayloadHandler input, FrameBuffer* b, uint8_t* payload, int length) {
  return input ? input(b, payload, length) : 1;
}

// Every task made once the pool is set up gets its own transmit descriptor.
int task_desc_create(TaskSlot* t) {
  t->frame = frame_desc_alloc();
  if (!t->frame) return 0;
  frame_desc_init(t->frame);
  return 1;
}

void task_desc_free(TaskSlot* t) {
  frame_desc_free(t->frame);
  t->frame = nullptr;
}

const TaskHooks kFrameTaskHooks = {task_desc_create, task_desc_free};

FrameBuffer* buffer_at(int index) { return reinterpret_cast<FrameBuffer*>(pool.ring[index]); }

// Complement of the ones'-complement sum of the bytes behind an IPv4
// header, words in host byte order; UDP input checks checksums with it.
uint16_t payload_sum(const uint8_t* frame, int length) {
  uint32_t sum = 0;
  int i = kPayloadSumOffset;
  for (; i + 1 < length; i += 2) {
    uint16_t w;
    memcpy(&w, frame + i, 2);
    sum += w;
  }
  if (i < length) {
    uint16_t w = 0;
    memcpy(&w, frame + i, 1);
    sum += w;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t classify(const uint8_t* frame) {
  if (memcmp(frame, net_hwaddr(), kEthAddrSize) == 0) return kFrameToDevice;
  if (memcmp(frame, kBroadcastMac, kEthAddrSize) == 0) {
    ++stats.rx_broadcast;
    return kFrameBroadcast;
  }
  ++stats.rx_other;
  return kFrameOther;
}

// One frame into b with its link-layer source. A frame that a virtual link
// hands over before its checksum was filled in (the sender's stack left it
// to the hardware) is marked, so its UDP checksum is not held against it.
ssize_t receive_frame(int raw_fd, FrameBuffer* b, sockaddr_ll* from, bool* checksum_pending) {
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
  iovec io = {b->frame, sizeof b->frame};
  msghdr m = {};
  m.msg_name = from;
  m.msg_namelen = sizeof *from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = recvmsg(raw_fd, &m, MSG_DONTWAIT);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
    tpacket_auxdata aux;
    memcpy(&aux, CMSG_DATA(c), sizeof aux);
    *checksum_pending = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
  }
  return n;
}

// Receive one pending frame; false when none is pending or on an error.
bool receive_one(int raw_fd, int if_index) {
  if (pool.free_count == 0) {
    ssize_t n = recv(raw_fd, pool.discard, sizeof pool.discard, MSG_DONTWAIT);
    if (n < 0) return false;
    ++stats.rx_no_buffer;
    return true;
  }
  FrameBuffer* b = buffer_at(pool.receive);
  sockaddr_ll from = {};
  bool checksum_pending = false;
  ssize_t n = receive_frame(raw_fd, b, &from, &checksum_pending);
  if (n < 0) return false;
  // Frames of other interfaces and the device's own transmissions seen by
  // the packet socket are not input; the buffer is used again.
  if (from.sll_ifindex != if_index || from.sll_pkttype == PACKET_OUTGOING) return true;
  if (n < kEthHeaderSize || memcmp(b->frame + kEthAddrSize, net_hwaddr(), kEthAddrSize) == 0) return true;
  int length = static_cast<int>(n);
  b->length = static_cast<uint16_t>(length + kFcsSize);
  b->payload_sum = payload_sum(b->frame, length);
  b->flags = classify(b->frame);
  if (checksum_pending) b->flags |= kFrameChecksumPending;
  if (length + kFcsSize > kMaxFrameReceived) {
    b->flags |= kFrameOversize;
    ++stats.rx_oversize;
    ++stats.rx_oversize_again;
  }
  stats.rx_bytes += b->length;
  ++stats.rx_frames;
  pool.receive = (pool.receive + 1) % kFrameRingSize;
  --pool.free_count;
  return true;
}

}  // namespace

FrameHooks frame_hooks;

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
  memset(desc->eth_header, 0xff, 2 * kEthAddrSize);
  desc->allocation = allocation;
  frame_desc_reset(desc);
}

void frame_desc_reset(FrameDesc* desc) {
  desc->owner = task_self();
  desc->count = 0;
  desc->queued = 0;
}

void frame_pool_init() {
  buffer_release_register(kBufFrame, [](IoBuffer* b) { frame_free(b->cursor); });
  task_hooks_register(&kFrameTaskHooks);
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
  pool.insert = (pool.insert + 1) % kFrameRingSize;
  ++pool.free_count;
}

int frame_pool_free_count() { return pool.free_count; }

bool frame_pool_idle() { return !pool.block || pool.free_count == kFrameBuffers; }

// The kernel owns the TCP connections: without this every segment of a
// print job would also be copied to the raw socket and checksummed here.
// Offsets are from the Ethernet header; X holds the IPv4 header length.
constexpr sock_filter kInputFilter[] = {
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 10, 0),  // drop
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),                        // Ethernet type
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_ARP, 7, 0),          // accept
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 7),           // else drop
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kEthHeaderSize + 9),        // IPv4 protocol
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIpProtoUdp, 0, 5),        // else drop
    BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, kEthHeaderSize),
    BPF_STMT(BPF_LD | BPF_H | BPF_IND, kEthHeaderSize + 2),        // UDP destination
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kEnpcPort, 1, 0),          // accept
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kBootpClientPort, 0, 1),   // DHCP replies, else drop
    BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

int frame_attach_input_filter(int raw_fd) {
  sock_fprog program = {static_cast<unsigned short>(sizeof kInputFilter / sizeof kInputFilter[0]),
                        const_cast<sock_filter*>(kInputFilter)};
  int on = 1;
  setsockopt(raw_fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
  // Nor is every frame the daemon sends cloned for this socket before the
  // filter drops it (the filter still does where the kernel lacks this).
  setsockopt(raw_fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  return setsockopt(raw_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 ? 1 : 0;
}

void frame_receive(int raw_fd, int if_index) {
  while (receive_one(raw_fd, if_index)) {
  }
}

FrameBuffer* frame_next() {
  if (pool.consume == pool.receive) return nullptr;
  FrameBuffer* b = buffer_at(pool.consume);
  pool.consume = (pool.consume + 1) % kFrameRingSize;
  return b;
}

void frame_dispatch() {
  while (FrameBuffer* b = frame_next()) {
    b->length = static_cast<uint16_t>(b->length - kFcsSize);
    if ((b->flags & kFrameOversize) || !frame_hooks.input || frame_hooks.input(b)) frame_free(b);
  }
}

int frame_input(FrameBuffer* b) {
  const uint8_t* f = b->frame;
  bool own_source = memcmp(f + kEthAddrSize, net_hwaddr(), kEthAddrSize) == 0;
  if ((b->flags & (kFrameBroadcast | kFrameOther)) && own_source) return 1;
  if (!(b->flags & (kFrameBroadcast | kFrameOther)) && memcmp(f, net_hwaddr(), kEthAddrSize) != 0) return 1;
  if (b->length < kEthHeaderSize) return 1;
  uint16_t type = get_be16(f + 12);
  if (type < kEthTypeMin) return 1;
  uint8_t* payload = b->frame + kEthHeaderSize;
  int length = b->length - kEthHeaderSize;
  if (type == kEthTypeIpv4) return payload_input(frame_hooks.ipv4_input, b, payload, length);
  if (type == kEthTypeArp) return payload_input(frame_hooks.arp_input, b, payload, length);
  ++stats.rx_unknown_type;
  return 1;
}

int frame_send(FrameDesc* desc, const uint8_t* destination, uint16_t type) {
  if (desc->count < 1 || desc->count >= kFrameSegments || stopping) return 0;
  memcpy(desc->eth_header, destination, kEthAddrSize);
  memcpy(desc->eth_header + kEthAddrSize, net_hwaddr(), kEthAddrSize);
  put_be16(desc->eth_header + 12, type);
  ++desc->count;
  desc->segments[desc->count] = {desc->eth_header, kEthHeaderSize};
  desc->queued = 1;
  if (frame_tx_queue(desc)) return 1;
  --desc->count;
  desc->queued = 0;
  return 0;
}

int frame_tx_queue(FrameDesc* desc) {
  int used = (tx.write - tx.done + kTxRingSize) % kTxRingSize;
  if (kTxRingSize - used <= 1) {
    ++stats.tx_refused;
    frame_tx_run();
    return 0;
  }
  tx.entries[tx.write] = {desc, desc->count};
  tx.write = (tx.write + 1) % kTxRingSize;
  frame_tx_run();
  return 1;
}

void frame_tx_send() {
  TxEntry e = tx.entries[tx.send];
  tx.send = (tx.send + 1) % kTxRingSize;
  iovec iov[kFrameSegments];
  int n = 0;
  size_t total = 0;
  // The Ethernet header first, then the inner headers, the payload last.
  for (int i = e.count; i >= 1; --i) {
    const FrameSegment& s = e.desc->segments[i];
    total += s.length;
    if (total > static_cast<size_t>(kMaxFrameSent)) return;  // never sent, still completed
    iov[n++] = {const_cast<void*>(s.data), s.length};
  }
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ALL);
  to.sll_ifindex = net_if_index();
  msghdr msg = {};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(n);
  if (sendmsg(net_raw_socket(), &msg, MSG_DONTWAIT) < 0) {
    perror("sendmsg");
    return;
  }
  stats.tx_bytes += static_cast<uint32_t>(total);
  ++stats.tx_frames;
}

void frame_tx_run() {
  while (tx.send != tx.write) frame_tx_send();
  while (tx.done != tx.send) {
    frame_desc_done(tx.entries[tx.done].desc);
    tx.done = (tx.done + 1) % kTxRingSize;
  }
}

void frame_tx_reset() { tx.write = tx.send = tx.done = 0; }

void frame_desc_done(FrameDesc* desc) {
  if (desc->owner >= 0) task_post(desc->owner, EV_FRAME_SENT);
  desc->queued = 0;
}

void net_set_stopping() { stopping = true; }

void net_stats_init() { stats = NetStats{}; }

NetStats net_stats_snapshot() {
  NetStats s = stats;
  s.rx_unicast = s.rx_frames - s.rx_broadcast - s.rx_other;
  s.rx_non_unicast = s.rx_broadcast + s.rx_other;
  s.tx_unicast = s.tx_frames;
  s.tx_waiting = static_cast<uint32_t>((tx.write - tx.done + kTxRingSize) % kTxRingSize);
  return s;
}
