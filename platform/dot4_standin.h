// The kernel IEEE 1284.4 stand-in's side of platform/dot4: a node is a
// stream socket of the printer simulator. Only dot4_linux.cpp calls these,
// for descriptors that dot4_standin_owns().
#pragma once

int dot4_standin_open(const char* mapped_path, int access);
int dot4_standin_owns(int fd);
int dot4_standin_ready(int fd);
int dot4_standin_limit(int fd, unsigned long request, int value);
int dot4_standin_alive(int fd);
void dot4_standin_close(int fd);
