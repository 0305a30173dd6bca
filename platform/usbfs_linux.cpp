// usbfs: the real ioctls on a device node, or the stand-in for a node that
// the printer simulator made (a socket).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "platform/usbfs.h"
#include "platform/usbfs_standin.h"
#include "platform/usbfs_wire.h"

namespace {

constexpr size_t kLineMax = 256;
// File systems that provide the USB device nodes, in the order looked for.
constexpr const char* kDevFileSystems[] = {"usbfs", "usbdevfs", "devtmpfs"};

const char* mounted_type;  // what usbfs_mount_dev mounted on "/dev", if anything

// For calls that promise just 0 or -1. A call that returns a count, such as usbfs_control, must
// not go through it: 18 bytes would become 0.
int ioctl_result(int r) { return r < 0 ? -1 : 0; }

// The first line of a kernel list file that contains one of the names: the
// name found, or null.
const char* find_in_file(const char* path, const char* const* names, size_t count) {
  FILE* f = fopen(path, "r");
  if (!f) return nullptr;
  char line[kLineMax];
  const char* found = nullptr;
  // The file's line order decides before the order of the names: if devtmpfs stands on an earlier
  // line than usbfs, devtmpfs is returned.
  while (!found && fgets(line, sizeof line, f)) {
    for (size_t i = 0; i < count && !found; ++i) {
      if (strstr(line, names[i])) found = names[i];
    }
  }
  fclose(f);
  return found;
}

}  // namespace

int usbfs_open(const char* path) {
  PlatformPath node(path);
  // Stopping here reports ENAMETOOLONG; stat on an empty path would give ENOENT instead.
  if (!*node.c_str()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  struct stat st;
  if (stat(node, &st) < 0) return -1;
  if (S_ISSOCK(st.st_mode)) return standin_open(node);
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  return open(node, O_RDWR | O_CLOEXEC);
}

void usbfs_close(int fd) {
  if (standin_owns(fd)) {
    standin_close(fd);
  } else if (fd >= 0) {
    close(fd);
  }
}

int usbfs_read(int fd, void* buf, size_t size) {
  if (standin_owns(fd)) return standin_read(fd, buf, size);
  ssize_t n = read(fd, buf, size);
  return n < 0 ? -1 : static_cast<int>(n);
}

int usbfs_devnum(int fd) {
  if (standin_owns(fd)) return standin_devnum(fd);
  usbdevfs_connectinfo info = {};
  if (ioctl(fd, USBDEVFS_CONNECTINFO, &info) < 0) return -1;
  return static_cast<int>(info.devnum);
}

int usbfs_hub_ports(int fd, UsbHubPorts* ports) {
  if (standin_owns(fd)) return standin_hub_ports(fd, ports);
  usbdevfs_hub_portinfo info = {};
  // The port table belongs to the hub driver, so the request is wrapped in USBDEVFS_IOCTL and
  // addressed to the driver on interface 0.
  usbdevfs_ioctl request = {0, static_cast<int>(USBDEVFS_HUB_PORTINFO), &info};
  if (ioctl(fd, USBDEVFS_IOCTL, &request) < 0) return -1;
  *ports = UsbHubPorts{};
  // nports is a plain char: where char is signed, a byte of 200 reads as -56, so it becomes
  // unsigned before the limit of 127 applies.
  int count = static_cast<uint8_t>(info.nports);
  ports->count = count < kUsbHubMaxPorts ? count : kUsbHubMaxPorts;
  for (int i = 0; i < ports->count; ++i) ports->devnum[i] = static_cast<uint8_t>(info.port[i]);
  return 0;
}

int usbfs_control(int fd, uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                  void* data, uint16_t length, unsigned timeout_ms) {
  if (standin_owns(fd)) {
    return standin_control(fd, request_type, request, value, index, data, length, timeout_ms);
  }
  usbdevfs_ctrltransfer ct = {request_type, request, value, index, length, timeout_ms, data};
  return ioctl(fd, USBDEVFS_CONTROL, &ct);
}

int usbfs_claim(int fd, unsigned interface) {
  if (standin_owns(fd)) return standin_simple(fd, kWireClaim, interface, 0);
  return ioctl_result(ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface));
}

int usbfs_release(int fd, unsigned interface) {
  if (standin_owns(fd)) return standin_simple(fd, kWireRelease, interface, 0);
  return ioctl_result(ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface));
}

int usbfs_set_configuration(int fd, unsigned value) {
  if (standin_owns(fd)) return standin_simple(fd, kWireSetConfig, value, 0);
  return ioctl_result(ioctl(fd, USBDEVFS_SETCONFIGURATION, &value));
}

int usbfs_set_interface(int fd, unsigned interface, unsigned alternate) {
  if (standin_owns(fd)) return standin_simple(fd, kWireSetInterface, interface, alternate);
  usbdevfs_setinterface si = {interface, alternate};
  return ioctl_result(ioctl(fd, USBDEVFS_SETINTERFACE, &si));
}

int usbfs_reset(int fd) {
  if (standin_owns(fd)) return standin_simple(fd, kWireReset, 0, 0);
  return ioctl_result(ioctl(fd, USBDEVFS_RESET));
}

int usbfs_clear_halt(int fd, unsigned endpoint) {
  if (standin_owns(fd)) return standin_simple(fd, kWireClearHalt, endpoint, 0);
  return ioctl_result(ioctl(fd, USBDEVFS_CLEAR_HALT, &endpoint));
}

int usbfs_submit(int fd, UsbUrb* urb) {
  if (standin_owns(fd)) return standin_submit(fd, urb);
  return ioctl_result(ioctl(fd, USBDEVFS_SUBMITURB, urb));
}

int usbfs_reap(int fd, UsbUrb** urb) {
  if (standin_owns(fd)) return standin_reap(fd, urb);
  // The kernel hands back the address given to usbfs_submit, so the caller gets its own record
  // again.
  void* reaped = nullptr;
  if (ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped) < 0) return -1;
  *urb = static_cast<UsbUrb*>(reaped);
  return 0;
}

int usbfs_discard(int fd, UsbUrb* urb) {
  if (standin_owns(fd)) return standin_discard(fd, urb);
  return ioctl_result(ioctl(fd, USBDEVFS_DISCARDURB, urb));
}

int usbfs_watch(int fd, UsbfsWatch* watch) {
  if (standin_owns(fd)) return standin_watch(fd, watch);
  *watch = UsbfsWatch{fd, true};
  return 0;
}

int usbfs_mount_dev() {
  if (*platform_root() || mounted_type) return 0;
  const char* devtmpfs = "devtmpfs";
  if (find_in_file("/proc/mounts", &devtmpfs, 1)) return 0;
  const char* type = find_in_file("/proc/filesystems", kDevFileSystems,
                                  sizeof kDevFileSystems / sizeof kDevFileSystems[0]);
  if (!type) return 0;
  if (mount("none", "/dev", type, 0, nullptr) < 0) return -1;
  // Set only after the mount succeeded; from then on a second call returns 0.
  mounted_type = type;
  return 1;
}

void usbfs_umount_dev() {
  if (!mounted_type) return;
  // After a failed umount, such as EBUSY while a node is open, the type is kept so that a later
  // call can try again.
  if (umount("/dev") == 0) mounted_type = nullptr;
}
