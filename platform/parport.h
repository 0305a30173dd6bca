// Parallel ports ("/dev/parport<n>"): claim, status lines, IEEE 1284 mode
// negotiation, reads and writes, never waiting on the printer.
//
// On the device the node is ppdev's; under a simulated root it is a socket
// of the printer simulator, served by the stand-in (parport_standin.cpp).
#pragma once
#include <cstddef>

// IEEE 1284 modes and flags of a negotiation (the kernel's values).
constexpr int kParportNibble = 0;
constexpr int kParportByte = 1 << 0;
constexpr int kParportCompat = 1 << 8;
constexpr int kParportEcp = 1 << 4;
constexpr int kParportDeviceId = 1 << 2;
constexpr int kParportAddress = 1 << 13;

// Status lines of the status byte.
constexpr int kLineNoError = 0x08;
constexpr int kLineSelect = 0x10;
constexpr int kLinePaperOut = 0x20;
constexpr int kLineNoAck = 0x40;
constexpr int kLineNotBusy = 0x80;

// Open a node (a platform path) read-write and non-blocking: a descriptor
// the poller may watch, or -1 with errno.
int parport_open(const char* path);
void parport_close(int fd);
// Each 0, or -1 with errno.
int parport_claim(int fd);
int parport_release(int fd);
int parport_set_timeout(int fd, long microseconds);
int parport_negotiate(int fd, int mode);
// The status byte, or -1 with errno.
int parport_status(int fd);
// The port's current IEEE 1284 mode or phase, or -1 with errno.
int parport_mode(int fd);
int parport_phase(int fd);
// Bytes moved, or -1 with errno (EAGAIN/EBUSY: nothing taken now).
int parport_read(int fd, void* buffer, size_t size);
int parport_write(int fd, const void* data, size_t size);
