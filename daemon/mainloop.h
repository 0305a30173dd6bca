// The daemon's main loop: each turn reads the tick clock and runs the due
// timers, polls the network and the printer ports, and runs one ready task.
#pragma once

// One turn of the loop.
void main_loop_step();
// End the process with this status at the start of the next turn, from the
// loop itself rather than from a task's stack (the shutdown task asks).
void main_loop_exit(int status);
// Turn the loop for ever.
[[noreturn]] void main_loop_run();
