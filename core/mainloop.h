// The daemon's main loop: each turn reads the tick clock and runs the due
// timers, polls the network and the printer ports, and runs one ready task.
#pragma once

// One turn of the loop.
void main_loop_step();
// Turn the loop for ever.
[[noreturn]] void main_loop_run();
