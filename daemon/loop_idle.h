// Whether the main loop may sleep, and for how long.
#pragma once

constexpr int kIdleWaitMs = 30;  // longest sleep of an idle loop

// Nothing to run and nothing held that only the loop's own polling notices.
bool loop_is_idle();
// Until the next timer is due, at least 1 and at most kIdleWaitMs.
int idle_timeout_ms();
