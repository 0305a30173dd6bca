// Starting an outside program from the daemon: it gets none of the
// daemon's descriptors (listeners above all) and the default signal
// handling, whatever the daemon ignores or blocks.
#pragma once
#include <sys/types.h>

// Runs path with argv; its standard output goes to stdout_fd when that is
// >= 0. 0 with *pid set, or the error number.
int spawn_program(pid_t* pid, const char* path, char* const argv[], int stdout_fd);
