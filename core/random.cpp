/*
 * Asks getrandom without blocking; a short or failed read falls back to multiplied ticks.
 */
#include "core/random.h"

#include <sys/random.h>

#include "core/timer.h"

uint32_t random_u32() {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) == sizeof r) return r;
  return static_cast<uint32_t>(ticks_now() * 2654435761u);
}
