// The usbfs stand-in: a device node is a SOCK_SEQPACKET socket made by the
// printer simulator. Synchronous requests go over the connection made at
// open; URBs over a second connection, so a control request never reads a
// URB completion off the socket the poller watches. A bulk-out submit is one
// record carrying the URB's data straight from its buffer; its completion
// is a header-only record.
#include "platform/usbfs_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/unix_socket.h"
#include "platform/usbfs_wire.h"

namespace {

constexpr int kMaxNodes = 32;            // stand-in nodes open at once
constexpr int kMaxInFlight = 64;         // URBs of one node not yet reaped
constexpr unsigned kRequestLimitMs = 2000;  // requests without their own limit
constexpr int kSendBuffer = 1 << 20;     // room for several full-size URBs
constexpr int kMaxErrno = 4095;

enum SlotState : uint8_t { kSlotFree, kSlotSubmitted, kSlotDone };

struct InFlight {
  uint64_t tag;
  UsbUrb* urb;
  SlotState state;
};

struct Node {
  int fd = -1;      // synchronous requests; the descriptor callers hold
  int urb_fd = -1;  // URBs, connected at first use
  bool gone = false;
  uint32_t read_offset = 0;
  uint64_t next_tag = 1;
  char path[sizeof(sockaddr_un::sun_path)] = {};
  InFlight slots[kMaxInFlight] = {};
  int done[kMaxInFlight] = {};  // ring of slot indexes, in completion order
  int done_head = 0;
  int done_count = 0;
  uint8_t* scratch = nullptr;  // IN data of a completion until it meets its URB
  uint32_t scratch_size = 0;
};

Node nodes[kMaxNodes];
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;

Node* node_of(int fd) {
  if (fd < 0) return nullptr;
  Node* found = nullptr;
  pthread_mutex_lock(&table_lock);
  for (Node& n : nodes) {
    if (n.fd == fd) {
      found = &n;
      break;
    }
  }
  pthread_mutex_unlock(&table_lock);
  return found;
}

Node* node_or_ebadf(int fd) {
  Node* n = node_of(fd);
  if (!n) errno = EBADF;
  return n;
}

int64_t now_ms() { return clock_monotonic_ns() / 1000000; }

int fail(int error) {
  errno = error;
  return -1;
}

// A peer that went away reads as an unplugged device.
int lost(Node* n) {
  n->gone = true;
  return fail(ENODEV);
}

bool peer_closed(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ECONNREFUSED;
}

int connect_node(const char* path) {
  sockaddr_un addr;
  if (unix_socket_address(path, &addr) < 0) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A simulator that stopped taking connections must not hold us up.
  timeval limit = {kRequestLimitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int error = errno;
    close(fd);
    return fail(peer_closed(error) ? ENODEV : error);
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

int send_record(Node* n, int fd, UsbWireHeader* h, const void* data, uint32_t length) {
  h->length = length;
  iovec iov[2] = {{h, sizeof *h}, {const_cast<void*>(data), length}};
  msghdr msg = {};
  msg.msg_iov = iov;
  msg.msg_iovlen = length ? 2 : 1;
  if (sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
  if (peer_closed(errno)) return lost(n);
  return -1;
}

// Receive one record into h and data; the data bytes received, -1 with
// EAGAIN when none is waiting, -1 with ENODEV when the peer is gone.
int receive_record(Node* n, int fd, UsbWireHeader* h, void* data, uint32_t size) {
  iovec iov[2] = {{h, sizeof *h}, {data, size}};
  msghdr msg = {};
  msg.msg_iov = iov;
  msg.msg_iovlen = size ? 2 : 1;
  ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (got == 0) return lost(n);
  if (got < 0) return peer_closed(errno) ? lost(n) : -1;
  if (static_cast<size_t>(got) < sizeof *h) {
    h->op = 0;  // too short to mean anything; the caller skips it
    return 0;
  }
  uint32_t data_bytes = static_cast<uint32_t>(got - sizeof *h);
  return static_cast<int>(data_bytes < h->length ? data_bytes : h->length);
}

int error_of(int32_t result) {
  return (result < 0 && result >= -kMaxErrno) ? -result : EIO;
}

// Wait until fd is ready for events or the deadline passes.
int wait_ready(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return fail(ETIMEDOUT);
    pollfd p = {fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return 0;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// One synchronous request: send h and out, wait for the answer with the same
// tag. Returns the answer's result (>= 0) with *received IN bytes in `in`.
int request(Node* n, UsbWireHeader* h, const void* out, uint32_t out_length, void* in,
            uint32_t in_size, unsigned limit_ms, int* received) {
  if (n->gone) return fail(ENODEV);
  int64_t deadline = now_ms() + (limit_ms ? limit_ms : kRequestLimitMs);
  uint64_t tag = n->next_tag++;
  uint32_t op = h->op;
  h->tag = tag;
  while (send_record(n, n->fd, h, out, out_length) < 0) {
    if (errno != EAGAIN || wait_ready(n->fd, POLLOUT, deadline) < 0) return -1;
  }
  for (;;) {
    if (wait_ready(n->fd, POLLIN, deadline) < 0) return -1;
    int got = receive_record(n, n->fd, h, in, in_size);
    if (got < 0) {
      if (errno == EAGAIN) continue;
      return -1;
    }
    if (h->tag != tag || h->op != op) continue;  // the answer to a request given up on
    if (h->result < 0) return fail(error_of(h->result));
    if (received) *received = got;
    return h->result;
  }
}

int simple_request(Node* n, uint32_t op, const uint32_t* args, void* in, uint32_t in_size,
                   int* received) {
  UsbWireHeader h = {};
  h.op = op;
  memcpy(h.arg, args, sizeof h.arg);
  return request(n, &h, nullptr, 0, in, in_size, kRequestLimitMs, received);
}

int urb_channel(Node* n) {
  if (n->gone) return fail(ENODEV);
  if (n->urb_fd >= 0) return n->urb_fd;
  n->urb_fd = connect_node(n->path);
  if (n->urb_fd < 0 && errno == ENODEV) n->gone = true;
  return n->urb_fd;
}

int free_slot(Node* n) {
  for (int i = 0; i < kMaxInFlight; ++i) {
    if (n->slots[i].state == kSlotFree) return i;
  }
  return -1;
}

int slot_of_tag(Node* n, uint64_t tag) {
  for (int i = 0; i < kMaxInFlight; ++i) {
    if (n->slots[i].state == kSlotSubmitted && n->slots[i].tag == tag) return i;
  }
  return -1;
}

void mark_done(Node* n, int slot, int status) {
  InFlight& s = n->slots[slot];
  s.urb->status = status;
  s.state = kSlotDone;
  n->done[(n->done_head + n->done_count) % kMaxInFlight] = slot;
  ++n->done_count;
}

UsbUrb* take_slot(Node* n, int slot) {
  InFlight& s = n->slots[slot];
  UsbUrb* urb = s.urb;
  s = InFlight{};
  return urb;
}

UsbUrb* pop_done(Node* n) {
  if (n->done_count == 0) return nullptr;
  int slot = n->done[n->done_head];
  n->done_head = (n->done_head + 1) % kMaxInFlight;
  --n->done_count;
  return take_slot(n, slot);
}

int grow_scratch(Node* n, uint32_t size) {
  if (size <= n->scratch_size) return 0;
  void* p = realloc(n->scratch, size);
  if (!p) return fail(ENOMEM);
  n->scratch = static_cast<uint8_t*>(p);
  n->scratch_size = size;
  return 0;
}

// Fill in the URB of one completion record; the URB, or null for a record
// that matches nothing submitted (a discarded URB's late answer).
UsbUrb* complete(Node* n, const UsbWireHeader& h, int data_bytes) {
  if (h.op != kWireComplete) return nullptr;
  int slot = slot_of_tag(n, h.tag);
  if (slot < 0) return nullptr;
  UsbUrb* urb = take_slot(n, slot);
  uint32_t limit = static_cast<uint32_t>(urb->buffer_length);
  uint32_t actual = h.arg[0] < limit ? h.arg[0] : limit;
  if (urb->endpoint & 0x80) {
    if (actual > static_cast<uint32_t>(data_bytes)) actual = static_cast<uint32_t>(data_bytes);
    memcpy(urb->buffer, n->scratch, actual);
  }
  urb->actual_length = static_cast<int>(actual);
  urb->status = h.result >= 0 ? 0 : -error_of(h.result);
  return urb;
}

// After the peer is gone every submitted URB ends with -ESHUTDOWN, as the
// kernel kills them at a disconnect.
void kill_submitted(Node* n) {
  for (int i = 0; i < kMaxInFlight; ++i) {
    if (n->slots[i].state == kSlotSubmitted) mark_done(n, i, -ESHUTDOWN);
  }
}

}  // namespace

int standin_open(const char* mapped_path) {
  pthread_mutex_lock(&table_lock);
  Node* n = nullptr;
  for (Node& candidate : nodes) {
    if (candidate.fd < 0 && candidate.urb_fd < 0) {
      n = &candidate;
      break;
    }
  }
  if (!n) {
    pthread_mutex_unlock(&table_lock);
    return fail(EMFILE);
  }
  *n = Node{};
  if (strlen(mapped_path) >= sizeof n->path) {
    pthread_mutex_unlock(&table_lock);
    return fail(ENAMETOOLONG);
  }
  memcpy(n->path, mapped_path, strlen(mapped_path) + 1);
  n->fd = connect_node(mapped_path);
  int fd = n->fd;
  pthread_mutex_unlock(&table_lock);
  return fd;
}

int standin_owns(int fd) { return node_of(fd) != nullptr; }

void standin_close(int fd) {
  Node* n = node_of(fd);
  if (!n) return;
  pthread_mutex_lock(&table_lock);
  close(n->fd);
  if (n->urb_fd >= 0) close(n->urb_fd);
  free(n->scratch);
  *n = Node{};
  pthread_mutex_unlock(&table_lock);
}

int standin_read(int fd, void* buf, size_t size) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  uint32_t want = size < kWireMaxData ? static_cast<uint32_t>(size) : kWireMaxData;
  uint32_t args[4] = {n->read_offset, want, 0, 0};
  int received = 0;
  if (simple_request(n, kWireRead, args, buf, want, &received) < 0) return -1;
  n->read_offset += static_cast<uint32_t>(received);
  return received;
}

int standin_devnum(int fd) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  uint32_t args[4] = {};
  return simple_request(n, kWireDevnum, args, nullptr, 0, nullptr);
}

int standin_hub_ports(int fd, UsbHubPorts* ports) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  *ports = UsbHubPorts{};
  uint32_t args[4] = {};
  int received = 0;
  int count = simple_request(n, kWireHubPorts, args, ports->devnum, sizeof ports->devnum, &received);
  if (count < 0) return -1;
  ports->count = count < received ? count : received;
  return 0;
}

int standin_control(int fd, uint8_t request_type, uint8_t request_code, uint16_t value,
                    uint16_t index, void* data, uint16_t length, unsigned timeout_ms) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  UsbWireHeader h = {};
  h.op = kWireControl;
  h.arg[0] = request_type | static_cast<uint32_t>(request_code) << 8 | static_cast<uint32_t>(value) << 16;
  h.arg[1] = index | static_cast<uint32_t>(length) << 16;
  h.arg[2] = timeout_ms;
  bool in = request_type & 0x80;
  int received = 0;
  int result = request(n, &h, in ? nullptr : data, in ? 0 : length, in ? data : nullptr,
                       in ? length : 0, timeout_ms, &received);
  if (result < 0) return -1;
  if (in) return received;
  return result < length ? result : length;
}

int standin_simple(int fd, uint32_t op, uint32_t arg0, uint32_t arg1) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  uint32_t args[4] = {arg0, arg1, 0, 0};
  return simple_request(n, op, args, nullptr, 0, nullptr) < 0 ? -1 : 0;
}

int standin_submit(int fd, UsbUrb* urb) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  if (urb->buffer_length < 0 || static_cast<uint32_t>(urb->buffer_length) > kWireMaxData) {
    return fail(EINVAL);
  }
  int channel = urb_channel(n);
  if (channel < 0) return -1;
  int slot = free_slot(n);
  if (slot < 0) return fail(ENOMEM);
  bool in = urb->endpoint & 0x80;
  uint32_t length = static_cast<uint32_t>(urb->buffer_length);
  if (in && grow_scratch(n, length) < 0) return -1;
  UsbWireHeader h = {};
  h.op = kWireSubmit;
  h.tag = n->next_tag++;
  h.arg[0] = urb->type;
  h.arg[1] = urb->endpoint;
  h.arg[2] = length;
  h.arg[3] = urb->flags;
  if (send_record(n, channel, &h, in ? nullptr : urb->buffer, in ? 0 : length) < 0) return -1;
  urb->status = -EINPROGRESS;
  urb->actual_length = 0;
  n->slots[slot] = InFlight{h.tag, urb, kSlotSubmitted};
  return 0;
}

int standin_reap(int fd, UsbUrb** urb) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  if ((*urb = pop_done(n))) return 0;
  while (!n->gone && n->urb_fd >= 0) {
    UsbWireHeader h = {};
    int got = receive_record(n, n->urb_fd, &h, n->scratch, n->scratch_size);
    if (got < 0) {
      if (errno == EAGAIN) return -1;
      break;
    }
    if ((*urb = complete(n, h, got))) return 0;
  }
  if (!n->gone) return fail(EAGAIN);
  kill_submitted(n);
  if ((*urb = pop_done(n))) return 0;
  return fail(ENODEV);
}

int standin_discard(int fd, UsbUrb* urb) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  for (int i = 0; i < kMaxInFlight; ++i) {
    InFlight& s = n->slots[i];
    if (s.state != kSlotSubmitted || s.urb != urb) continue;
    if (!n->gone) {
      UsbWireHeader h = {};
      h.op = kWireDiscard;
      h.tag = s.tag;
      send_record(n, n->urb_fd, &h, nullptr, 0);  // the late answer is dropped anyway
    }
    urb->actual_length = 0;
    mark_done(n, i, -ENOENT);
    return 0;
  }
  return fail(EINVAL);
}

int standin_watch(int fd, UsbfsWatch* watch) {
  Node* n = node_or_ebadf(fd);
  if (!n) return -1;
  int channel = urb_channel(n);
  if (channel < 0) return -1;
  *watch = UsbfsWatch{channel, false};
  return 0;
}
