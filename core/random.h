// Numbers a peer should not guess or fall in step with: ids, jitter.
#pragma once
#include <cstdint>

// The kernel's random source; before it is ready at boot, a scramble of the
// tick counter, so a caller never waits for it.
uint32_t random_u32();
