// The usbfs stand-in's side of platform/usbfs: the same operations carried
// to the printer simulator over the node's socket. Only usbfs_linux.cpp
// calls these; it hands every descriptor that standin_owns() to them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/usbfs.h"

// Connect to the simulator's socket at the mapped path; -1 with errno.
int standin_open(const char* mapped_path);
// 1 when fd is a stand-in node opened by standin_open.
int standin_owns(int fd);
void standin_close(int fd);

int standin_read(int fd, void* buf, size_t size);
int standin_devnum(int fd);
int standin_hub_ports(int fd, UsbHubPorts* ports);
int standin_control(int fd, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, void* data, uint16_t length, unsigned timeout_ms);
// Claim, release, configuration, interface, reset and clear-halt requests.
int standin_simple(int fd, uint32_t op, uint32_t arg0, uint32_t arg1);
int standin_submit(int fd, UsbUrb* urb);
int standin_reap(int fd, UsbUrb** urb);
int standin_discard(int fd, UsbUrb* urb);
int standin_watch(int fd, UsbfsWatch* watch);
