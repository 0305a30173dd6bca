// Task "shutdown": lets go of ports, jobs, the parameter partition and the
// network in order, then ends the process with the status for the platform.
#pragma once
#include <cstdint>

// The entry that request_shutdown starts (first argument: the code).
void shutdown_task(intptr_t code, intptr_t);
