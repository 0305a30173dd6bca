// Whether the main loop may sleep, and for how long.
#pragma once

// Longest timer wait of an idle main loop in one select (timeval bound).
constexpr int kLongestWaitMs = 24 * 3600 * 1000;

// Nothing to run and every frame buffer back.
bool loop_is_idle();
// Until the next timer is due (at least 1); -1: no timer, no limit.
int idle_timeout_ms();
