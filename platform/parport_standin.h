// The parallel port stand-in's side of platform/parport: each request a
// record to the printer simulator and its answer. Only parport_linux.cpp
// calls these, for descriptors that parport_standin_owns().
#pragma once
#include <cstddef>
#include <cstdint>

int parport_standin_open(const char* mapped_path);
int parport_standin_owns(int fd);
void parport_standin_close(int fd);
// A request without data: its result (>= 0) or -1 with errno.
int parport_standin_call(int fd, uint32_t op, int32_t arg);
int parport_standin_read(int fd, void* buffer, size_t size);
int parport_standin_write(int fd, const void* data, size_t size);
