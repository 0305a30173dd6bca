// The wall clock: settimeofday on the device, an offset kept in the process
// on a host, so a daemon or a test never changes the machine's clock.
#include "platform/clock.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "platform/paths.h"

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
int64_t offset_us;  // stand-in: added to the machine's clock

int64_t to_us(const timeval& t) { return static_cast<int64_t>(t.tv_sec) * kMicrosPerSecond + t.tv_usec; }
}  // namespace

int64_t clock_monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Only the device itself has the board node as a character device: a host,
// with or without a simulated root, keeps the stand-in.
bool clock_is_system() {
  struct stat st;
  return platform_root()[0] == '\0' && stat("/dev/gpio", &st) == 0 && S_ISCHR(st.st_mode);
}

void clock_now(timeval* out) {
  gettimeofday(out, nullptr);
  if (clock_is_system() || offset_us == 0) return;
  int64_t us = to_us(*out) + offset_us;
  out->tv_sec = static_cast<time_t>(us / kMicrosPerSecond);
  out->tv_usec = static_cast<suseconds_t>(us % kMicrosPerSecond);
  if (out->tv_usec < 0) {
    out->tv_usec += kMicrosPerSecond;
    --out->tv_sec;
  }
}

int clock_set(int64_t seconds, int32_t microseconds) {
  timeval wanted = {static_cast<time_t>(seconds), static_cast<suseconds_t>(microseconds)};
  if (clock_is_system()) {
    if (settimeofday(&wanted, nullptr) == 0) return 1;
    perror("settimeofday");
    return 0;
  }
  timeval machine;
  gettimeofday(&machine, nullptr);
  offset_us = to_us(wanted) - to_us(machine);
  return 1;
}
