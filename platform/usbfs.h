// USB device nodes (usbfs): descriptor reads, control requests, interface
// claims and asynchronous URBs on one device node.
//
// On the device a node under the usbfs root is a character device and every
// call is the usbfs ioctl. Under a simulated root the node is a UNIX
// socket made by the printer simulator (sim/printersim); the stand-in carries
// the same operations to it as messages (platform/usbfs_wire.h). The choice
// is made per node at open: a character device is real, a socket is the
// stand-in. Every call returns 0 or a count, or -1 with errno set as the
// ioctl would (ENODEV once the device is gone).
#pragma once
#include <linux/usbdevice_fs.h>

#include <cstddef>
#include <cstdint>

using UsbUrb = usbdevfs_urb;

constexpr int kUsbHubMaxPorts = 127;

struct UsbHubPorts {
  int count;                       // downstream ports of the hub
  uint8_t devnum[kUsbHubMaxPorts]; // device number on port index i, 0 none
};

// Open a node read-write: a descriptor >= 0, or -1 with errno.
// path is a platform path (mapped through PLATFORM_ROOT).
int usbfs_open(const char* path);
void usbfs_close(int fd);

// Read the node's descriptors (device, then each configuration in full) from
// the current position: bytes read, 0 at the end, -1.
int usbfs_read(int fd, void* buf, size_t size);

// The device number the kernel gave the device.
int usbfs_devnum(int fd);
// The hub's port table (the node must be a hub's).
int usbfs_hub_ports(int fd, UsbHubPorts* ports);

// A control transfer; bytes transferred, or -1 (ETIMEDOUT, EPIPE, ...).
int usbfs_control(int fd, uint8_t request_type, uint8_t request, uint16_t value,
                  uint16_t index, void* data, uint16_t length, unsigned timeout_ms);

int usbfs_claim(int fd, unsigned interface);
int usbfs_release(int fd, unsigned interface);
int usbfs_set_configuration(int fd, unsigned value);
int usbfs_set_interface(int fd, unsigned interface, unsigned alternate);
int usbfs_reset(int fd);
int usbfs_clear_halt(int fd, unsigned endpoint);

// Asynchronous transfers. The URB record and its buffer stay the caller's
// until it is reaped; completion sets status and actual_length.
int usbfs_submit(int fd, UsbUrb* urb);
// Take one completed URB without waiting: 0 and *urb, or -1 (EAGAIN none
// finished, ENODEV device gone and nothing left to reap).
int usbfs_reap(int fd, UsbUrb** urb);
// Cancel a submitted URB; it is reaped with a negative status.
int usbfs_discard(int fd, UsbUrb* urb);

// What the poller watches for completions: the descriptor, and whether it
// is write readiness (a real node) or read readiness (the stand-in).
struct UsbfsWatch {
  int fd;
  bool writable;
};
int usbfs_watch(int fd, UsbfsWatch* watch);

// Mount the device file system on "/dev" when the real device needs it
// (no devtmpfs yet): 1 mounted here, 0 nothing to do, -1 failed. Never mounts
// under a simulated root.
int usbfs_mount_dev();
// Unmount what usbfs_mount_dev mounted; nothing otherwise.
void usbfs_umount_dev();
