// The kernel IEEE 1284.4 driver's device nodes ("/dev/dot4/<family>/<service>"):
// open, the wait for a channel the driver still holds, queue limits, the
// liveness of the control node, reads and writes that never wait.
//
// On the device each node is a character device of the driver; under a
// simulated root it is a listening socket of the printer simulator, served
// by the stand-in (dot4_standin.cpp), which logs the queue-limit requests
// to "ioctl.log" beside the node.
#pragma once
#include <cstddef>

// Queue-limit requests (with a pointer to an int).
constexpr unsigned long kDot4PrintQueueLimit = 0x40044409;
constexpr unsigned long kDot4StreamH2pLimit = 0x40044405;
constexpr unsigned long kDot4StreamP2hLimit = 0x40044407;

// Open a node (a platform path) with O_RDONLY, O_WRONLY or O_RDWR; always
// non-blocking. A descriptor, or -1 with errno.
int dot4_node_open(const char* path, int access);
// Whether the channel behind an opened node is ready: 0 ready, -1 with
// errno (EBUSY: the driver still holds it, ask again later).
int dot4_node_ready(int fd);
// A queue-limit request: 0, or -1 with errno.
int dot4_node_limit(int fd, unsigned long request, int value);
// 1 while the node answers (its driver or printer is there), else 0.
int dot4_node_alive(int fd);
// Bytes read without waiting (0: nothing now), or -1 with errno.
int dot4_node_read(int fd, void* buffer, size_t size);
// Bytes written without waiting, or -1 with errno (EAGAIN or EBUSY: the
// channel takes nothing now).
int dot4_node_write(int fd, const void* data, size_t size);
void dot4_node_close(int fd);
