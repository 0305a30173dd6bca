// The slot-card stand-in's side of platform/slotcard: only slotcard.cpp
// calls these, for descriptors that slot_standin_owns().
#pragma once
#include <cstddef>
#include <cstdint>

int slot_standin_open(const char* mapped_path);
int slot_standin_owns(int fd);
void slot_standin_close(int fd);
int slot_standin_read(int fd, void* buffer, size_t size);
// A request record and its answer: 0, or -1 with errno.
int slot_standin_request(int fd, uint32_t request, uint8_t* value);
