// Parallel ports: ppdev's ioctls on a device node, or the stand-in for a
// node that the printer simulator made (a socket).
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/parport.h"
#include "platform/parport_standin.h"
#include "platform/parport_wire.h"
#include "platform/paths.h"

namespace {

int ioctl_result(int r) { return r < 0 ? -1 : 0; }

int ioctl_value(int fd, unsigned long request) {
  int value = 0;
  return ioctl(fd, request, &value) < 0 ? -1 : value;
}

}  // namespace

int parport_open(const char* path) {
  PlatformPath node(path);
  struct stat st;
  if (stat(node, &st) < 0) return -1;
  // The type is checked first because a socket node cannot be opened with open(); it has to be
  // connected to.
  if (S_ISSOCK(st.st_mode)) return parport_standin_open(node);
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  return open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void parport_close(int fd) {
  if (parport_standin_owns(fd)) {
    parport_standin_close(fd);
  } else if (fd >= 0) {
    close(fd);
  }
}

int parport_claim(int fd) {
  if (parport_standin_owns(fd)) return ioctl_result(parport_standin_call(fd, kPpClaim, 0));
  return ioctl_result(ioctl(fd, PPCLAIM));
}

int parport_release(int fd) {
  if (parport_standin_owns(fd)) return ioctl_result(parport_standin_call(fd, kPpRelease, 0));
  return ioctl_result(ioctl(fd, PPRELEASE));
}

int parport_set_timeout(int fd, long microseconds) {
  if (parport_standin_owns(fd)) return 0;
  // Split so that the microseconds stay below one million: 2500000 becomes 2 s and 500000 us.
  timeval limit = {microseconds / 1000000, microseconds % 1000000};
  return ioctl_result(ioctl(fd, PPSETTIME, &limit));
}

int parport_negotiate(int fd, int mode) {
  if (parport_standin_owns(fd)) return ioctl_result(parport_standin_call(fd, kPpNegotiate, mode));
  return ioctl_result(ioctl(fd, PPNEGOT, &mode));
}

int parport_status(int fd) {
  if (parport_standin_owns(fd)) return parport_standin_call(fd, kPpStatus, 0);
  unsigned char lines = 0;
  // The byte is unsigned so that a set top line stays positive: 0xD8 returns 216, not a negative
  // number that would read as failure.
  return ioctl(fd, PPRSTATUS, &lines) < 0 ? -1 : lines;
}

int parport_mode(int fd) {
  if (parport_standin_owns(fd)) return parport_standin_call(fd, kPpMode, 0);
  return ioctl_value(fd, PPGETMODE);
}

int parport_phase(int fd) {
  if (parport_standin_owns(fd)) return parport_standin_call(fd, kPpPhase, 0);
  return ioctl_value(fd, PPGETPHASE);
}

int parport_read(int fd, void* buffer, size_t size) {
  if (parport_standin_owns(fd)) return parport_standin_read(fd, buffer, size);
  ssize_t n = read(fd, buffer, size);
  return n < 0 ? -1 : static_cast<int>(n);
}

int parport_write(int fd, const void* data, size_t size) {
  if (parport_standin_owns(fd)) return parport_standin_write(fd, data, size);
  ssize_t n = write(fd, data, size);
  return n < 0 ? -1 : static_cast<int>(n);
}
