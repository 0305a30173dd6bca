// Signal handling: handlers only record what arrived; the main loop acts on
// it. A fatal signal dumps the registers, the stack and the memory map and
// ends the process.
#pragma once

// Install every handler: the fatal ones, SIGTERM (ignored), then SIGINT,
// SIGUSR1, SIGUSR2 and SIGPIPE.
void signals_install();
// Act on what the handlers recorded (main loop, kernel context).
void signals_poll();
// SIGPIPE signals seen.
int signals_pipe_count();
