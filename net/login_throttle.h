// Password guessing is slowed per source address: each wrong password makes
// that source wait longer before its next try (doubling up to a few
// seconds); its right password clears the count. One table serves every
// service that checks the device password (SNMP, HTTP, FTP).
#pragma once
#include <sys/socket.h>

#include "core/timer.h"

constexpr int kThrottleSources = 32;                     // the oldest entry is reused
constexpr Ticks kThrottleFirstDelay = kTicksPerSecond / 4;
constexpr Ticks kThrottleMaxDelay = 4 * kTicksPerSecond;
constexpr Ticks kThrottleForget = 60 * kTicksPerSecond;  // quiet time after which a count lapses
constexpr int kThrottleLogFailures = 3;                  // failures before the source is logged

// Ticks until the source may try again; 0 when it is not slowed.
Ticks login_throttle_remaining(const sockaddr_storage& source);
// The calling task waits out the source's delay (a connection's own task:
// only that connection waits).
void login_throttle_wait(const sockaddr_storage& source);
void login_throttle_failed(const sockaddr_storage& source);
void login_throttle_passed(const sockaddr_storage& source);
// Forget every source (tests).
void login_throttle_clear();
