// The printer-slot nodes: the driver's character devices, or the stand-in
// for a node that the printer simulator made (a socket).
#include "platform/slotcard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/slotcard_standin.h"
#include "platform/slotcard_wire.h"

static_assert(sizeof kSlotNodePaths / sizeof kSlotNodePaths[0] == kSlotNodeCount);

const char* slot_node_path(SlotNode node) { return kSlotNodePaths[static_cast<int>(node)]; }

int slot_open(SlotNode which) {
  PlatformPath node(slot_node_path(which));
  struct stat st;
  if (stat(node, &st) < 0) return -1;
  if (S_ISSOCK(st.st_mode)) return slot_standin_open(node);
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  return open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void slot_close(int fd) {
  if (slot_standin_owns(fd)) {
    slot_standin_close(fd);
  } else if (fd >= 0) {
    close(fd);
  }
}

int slot_read(int fd, void* buffer, size_t size) {
  if (slot_standin_owns(fd)) return slot_standin_read(fd, buffer, size);
  ssize_t n = read(fd, buffer, size);
  return n < 0 ? -1 : static_cast<int>(n);
}

int slot_write(int fd, const void* data, size_t size) {
  ssize_t n = write(fd, data, size);
  return n < 0 ? -1 : static_cast<int>(n);
}

// The driver's requests carry a 32-bit word whose low byte is the value.
int slot_request(int fd, unsigned long request, uint8_t* value) {
  if (slot_standin_owns(fd)) return slot_standin_request(fd, static_cast<uint32_t>(request), value);
  uint32_t word = *value;
  if (ioctl(fd, request, &word) < 0) return -1;
  *value = static_cast<uint8_t>(word);
  return 0;
}

int slot_fsync(int fd) {
  if (slot_standin_owns(fd)) {
    uint8_t none = 0;
    return slot_standin_request(fd, kSlotWireFsync, &none);
  }
  return fsync(fd);
}
