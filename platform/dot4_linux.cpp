// Kernel IEEE 1284.4 nodes: the driver's character devices, or the
// stand-in for a node that the printer simulator made (a socket).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dot4.h"
#include "platform/dot4_standin.h"
#include "platform/paths.h"

int dot4_node_open(const char* path, int access) {
  PlatformPath node(path);
  struct stat st;
  if (stat(node, &st) < 0) return -1;
  if (S_ISSOCK(st.st_mode)) return dot4_standin_open(node, access);
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  return open(node, access | O_NONBLOCK | O_CLOEXEC);
}

// The driver answers a zero-length transfer with EBUSY while the channel
// is still being opened.
int dot4_node_ready(int fd) {
  if (dot4_standin_owns(fd)) return dot4_standin_ready(fd);
  int access = fcntl(fd, F_GETFL) & O_ACCMODE;
  char none;
  ssize_t n = access == O_WRONLY ? write(fd, &none, 0) : read(fd, &none, 0);
  return n < 0 && errno != EAGAIN ? -1 : 0;
}

int dot4_node_limit(int fd, unsigned long request, int value) {
  if (dot4_standin_owns(fd)) return dot4_standin_limit(fd, request, value);
  return ioctl(fd, request, &value) < 0 ? -1 : 0;
}

int dot4_node_alive(int fd) {
  if (dot4_standin_owns(fd)) return dot4_standin_alive(fd);
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) < 0 ? 0 : 1;
}

int dot4_node_read(int fd, void* buffer, size_t size) {
  ssize_t n = dot4_standin_owns(fd) ? recv(fd, buffer, size, MSG_DONTWAIT) : read(fd, buffer, size);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBUSY)) return 0;
  if (n == 0 && dot4_standin_owns(fd) && size > 0) {
    errno = ECONNRESET;  // the simulator closed the node
    return -1;
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

int dot4_node_write(int fd, const void* data, size_t size) {
  ssize_t n = dot4_standin_owns(fd) ? send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : write(fd, data, size);
  return n < 0 ? -1 : static_cast<int>(n);
}

void dot4_node_close(int fd) {
  if (dot4_standin_owns(fd)) {
    dot4_standin_close(fd);
  } else if (fd >= 0) {
    close(fd);
  }
}
