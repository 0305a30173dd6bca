// The parallel port stand-in: the node is a SOCK_SEQPACKET socket made by
// the printer simulator, and every ppdev request is one record answered by
// one record. A silent simulator fails the request after kReplyLimit.
#include "platform/parport_standin.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/parport_wire.h"
#include "platform/unix_socket.h"

namespace {

constexpr int kMaxNodes = 8;
constexpr timeval kReplyLimit = {1, 0};
constexpr int kMaxErrno = 4095;

// -1 marks a free slot. Zeroes would make descriptor 0 look owned and leave no slot to open into.
int owned[kMaxNodes] = {-1, -1, -1, -1, -1, -1, -1, -1};

int* slot_of(int fd) {
  for (int& s : owned)
    if (s == fd) return &s;
  return nullptr;
}

// Send one request and take its answer; the answer's data (at most size
// bytes) lands in buffer. The result, or -1 with errno.
int exchange(int fd, uint32_t op, int32_t arg, const void* out, size_t out_size, void* in,
             size_t in_size) {
  // A larger write is cut, not refused: of 20000 bytes 16384 are offered, so the caller must go by
  // the returned count.
  if (out_size > kParportWireMax) out_size = kParportWireMax;
  ParportWireHeader h = {op, arg, static_cast<uint32_t>(out_size), 0};
  iovec send_parts[2] = {{&h, sizeof h}, {const_cast<void*>(out), out_size}};
  msghdr msg = {};
  msg.msg_iov = send_parts;
  msg.msg_iovlen = out_size ? 2 : 1;
  if (sendmsg(fd, &msg, MSG_NOSIGNAL) < 0) return -1;
  ParportWireHeader r = {};
  iovec recv_parts[2] = {{&r, sizeof r}, {in, in_size}};
  msg.msg_iov = recv_parts;
  msg.msg_iovlen = in_size ? 2 : 1;
  // One call takes the whole record, header and data split over the two parts. When the time limit
  // expires it fails with EAGAIN.
  ssize_t n = recvmsg(fd, &msg, 0);
  if (n < 0) return -1;
  if (n == 0 || static_cast<size_t>(n) < sizeof r || r.op != op) {
    errno = EIO;
    return -1;
  }
  if (r.arg < 0) {
    // -11 becomes errno 11, while -5000 lies outside the errno range and becomes EIO.
    errno = r.arg >= -kMaxErrno ? -r.arg : EIO;
    return -1;
  }
  size_t data = static_cast<size_t>(n) - sizeof r;
  // The stated length must match what arrived: with the 16-byte header, a 116-byte record must say
  // 100, and for a read the result must be 100 too. A record too long for the buffers is cut on
  // receipt and so fails the same comparison.
  if (r.length != data || data > in_size || (op == kPpRead && static_cast<size_t>(r.arg) != data)) {
    errno = EIO;
    return -1;
  }
  return r.arg;
}

}  // namespace

int parport_standin_open(const char* mapped_path) {
  sockaddr_un addr;
  if (unix_socket_address(mapped_path, &addr) < 0) return -1;
  int* slot = slot_of(-1);
  if (!slot) {
    errno = EMFILE;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The limits are set before connecting so that a connect held up by a full backlog is bounded as
  // well.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyLimit, sizeof kReplyLimit) < 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplyLimit, sizeof kReplyLimit) < 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  *slot = fd;
  return fd;
}

// Without the sign test, -1 would match a free slot and count as owned.
int parport_standin_owns(int fd) { return fd >= 0 && slot_of(fd) ? 1 : 0; }

void parport_standin_close(int fd) {
  int* slot = slot_of(fd);
  if (!slot) return;
  *slot = -1;
  close(fd);
}

int parport_standin_call(int fd, uint32_t op, int32_t arg) {
  return exchange(fd, op, arg, nullptr, 0, nullptr, 0);
}

int parport_standin_read(int fd, void* buffer, size_t size) {
  if (size > kParportWireMax) size = kParportWireMax;
  return exchange(fd, kPpRead, static_cast<int32_t>(size), nullptr, 0, buffer, size);
}

int parport_standin_write(int fd, const void* data, size_t size) {
  return exchange(fd, kPpWrite, 0, data, size, nullptr, 0);
}
