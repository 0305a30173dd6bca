// The kernel IEEE 1284.4 stand-in: a node is a listening stream socket of
// the printer simulator; an open is a non-blocking connect (a simulator
// with a full backlog plays a driver answering EBUSY), a write-only open
// shuts the reading side, and each queue-limit request is one line in
// "ioctl.log" beside the node ("NODE 0xREQUEST VALUE").
#include "platform/dot4_standin.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unix_socket.h"

namespace {

constexpr int kMaxNodes = 32;
constexpr size_t kPathMax = sizeof(sockaddr_un::sun_path);

struct Node {
  int fd = -1;
  bool pending = false;  // connect not finished
  sockaddr_un addr = {};
};

Node nodes[kMaxNodes];

Node* node_of(int fd) {
  for (Node& n : nodes)
    if (n.fd == fd) return &n;
  return nullptr;
}

int try_connect(Node* n) {
  if (connect(n->fd, reinterpret_cast<const sockaddr*>(&n->addr), sizeof n->addr) == 0 || errno == EISCONN) {
    n->pending = false;
    return 0;
  }
  if (errno == EAGAIN || errno == EINPROGRESS || errno == EALREADY) {
    n->pending = true;
    errno = EBUSY;
  }
  return -1;
}

}  // namespace

int dot4_standin_open(const char* mapped_path, int access) {
  sockaddr_un addr;
  if (unix_socket_address(mapped_path, &addr) < 0) return -1;
  Node* n = node_of(-1);
  if (!n) {
    errno = EMFILE;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  n->fd = fd;
  n->addr = addr;
  if (try_connect(n) < 0 && errno != EBUSY) {
    int saved = errno;
    dot4_standin_close(fd);
    errno = saved;
    return -1;
  }
  if ((access & O_ACCMODE) == O_WRONLY) shutdown(fd, SHUT_RD);
  return fd;
}

int dot4_standin_owns(int fd) { return fd >= 0 && node_of(fd) ? 1 : 0; }

int dot4_standin_ready(int fd) {
  Node* n = node_of(fd);
  if (!n) {
    errno = EBADF;
    return -1;
  }
  return n->pending ? try_connect(n) : 0;
}

int dot4_standin_limit(int fd, unsigned long request, int value) {
  Node* n = node_of(fd);
  if (!n) {
    errno = EBADF;
    return -1;
  }
  const char* path = n->addr.sun_path;
  char log[kPathMax + 16];
  const char* slash = strrchr(path, '/');
  int dir = slash ? static_cast<int>(slash - path) : 0;
  snprintf(log, sizeof log, "%.*s/ioctl.log", dir, path);
  FILE* f = fopen(log, "a");
  if (!f) return -1;
  fprintf(f, "%s 0x%08lX %d\n", slash ? slash + 1 : path, request, value);
  fclose(f);
  return 0;
}

// A simulator that closed the node's connection has gone; bytes waiting or
// none yet both mean it is there.
int dot4_standin_alive(int fd) {
  Node* n = node_of(fd);
  if (!n || n->pending) return n ? 1 : 0;
  char peek;
  ssize_t r = recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r > 0) return 1;
  return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
}

void dot4_standin_close(int fd) {
  Node* n = node_of(fd);
  if (!n) return;
  n->fd = -1;
  n->pending = false;
  close(fd);
}
