// The slot-card stand-in: a node is a UNIX stream socket of the printer
// simulator. The node's bytes go over one connection as they are, so the
// poller watches it like the real node; its slot requests go over a second
// connection, one record each way, made at the first request. A silent
// simulator fails a request after kReplyLimit.
#include "platform/slotcard_standin.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/slotcard_wire.h"
#include "platform/unix_socket.h"

namespace {

constexpr int kMaxNodes = 8;
constexpr timeval kReplyLimit = {1, 0};
constexpr int kMaxErrno = 4095;

struct Node {
  int fd = -1;        // the data connection, the caller's descriptor
  int requests = -1;  // the request connection, -1 until the first request
  sockaddr_un addr = {};
};

Node nodes[kMaxNodes];

Node* node_of(int fd) {
  for (Node& n : nodes)
    if (n.fd == fd && fd >= 0) return &n;
  return nullptr;
}

Node* free_node() {
  for (Node& n : nodes)
    if (n.fd < 0) return &n;
  return nullptr;
}

// A connection that says what it carries; -1 with errno. A simulator that
// is not listening (yet) is a driver that asks to try again.
int connect_as(const sockaddr_un& addr, uint8_t role, bool blocking) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            send(fd, &role, 1, MSG_NOSIGNAL) == 1;
  if (ok && blocking) {
    ok = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyLimit, sizeof kReplyLimit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplyLimit, sizeof kReplyLimit) == 0;
  } else if (ok) {
    ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
  }
  if (!ok) {
    int saved = errno == ECONNREFUSED || errno == ENOENT ? EAGAIN : errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

int slot_standin_open(const char* mapped_path) {
  Node* n = free_node();
  if (!n) {
    errno = EMFILE;
    return -1;
  }
  sockaddr_un addr;
  if (unix_socket_address(mapped_path, &addr) < 0) return -1;
  int fd = connect_as(addr, kSlotWireData, false);
  if (fd < 0) return -1;
  n->fd = fd;
  n->requests = -1;
  n->addr = addr;
  return fd;
}

int slot_standin_owns(int fd) { return node_of(fd) ? 1 : 0; }

void slot_standin_close(int fd) {
  Node* n = node_of(fd);
  if (!n) return;
  if (n->requests >= 0) close(n->requests);
  close(n->fd);
  n->fd = n->requests = -1;
}

// The simulator closing a node is the node going away.
int slot_standin_read(int fd, void* buffer, size_t size) {
  ssize_t n = recv(fd, buffer, size, 0);
  if (n == 0 && size > 0) {
    errno = ENODEV;
    return -1;
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

int slot_standin_request(int fd, uint32_t request, uint8_t* value) {
  Node* n = node_of(fd);
  if (!n) {
    errno = EBADF;
    return -1;
  }
  if (n->requests < 0) n->requests = connect_as(n->addr, kSlotWireRequests, true);
  if (n->requests < 0) return -1;
  SlotWireRequest out = {request, *value};
  SlotWireReply in = {};
  if (send(n->requests, &out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out) ||
      recv(n->requests, &in, sizeof in, MSG_WAITALL) != static_cast<ssize_t>(sizeof in)) {
    close(n->requests);
    n->requests = -1;
    errno = EIO;
    return -1;
  }
  if (in.result < 0) {
    errno = in.result >= -kMaxErrno ? -in.result : EIO;
    return -1;
  }
  *value = static_cast<uint8_t>(in.value);
  return 0;
}
