// The check that start-up wired every way a lower layer reaches a higher
// one: a hook left at its stand-in would otherwise answer quietly with
// nothing (no text, no counter, a dropped frame).
#pragma once

// The hooks still at their stand-ins, one line each: the ones start-up must
// wire on standard error, the ones optional on purpose on standard output
// with the reason; then one summary line. Returns the count of the former.
int hooks_report();
// Task "hookcheck": reports once the network bring-up, which sets the last
// of the hooks, has finished.
int hook_check_start();
