// The wall clock the daemon reads and sets. On the device setting it is
// settimeofday; on a host (a simulated device root, or a test) the machine's
// clock is never touched: the process keeps an offset to it and reads its
// own clock through clock_now.
#pragma once
#include <sys/time.h>

#include <cstdint>

// The daemon's current wall-clock time.
void clock_now(timeval* out);
// Make the daemon's clock read `seconds` (Unix time) now: 1, or 0 when the
// platform refused.
int clock_set(int64_t seconds, int32_t microseconds);
// Nanoseconds of the clock that never goes back (CLOCK_MONOTONIC, read
// without a system call): the source of every interval the daemon measures.
int64_t clock_monotonic_ns();
// True on the device (no platform root, the board a real node): the system
// clock is the daemon's.
bool clock_is_system();
