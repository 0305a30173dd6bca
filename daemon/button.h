// The front-panel button: task "buttond" runs the LED test at start and
// turns presses into actions ("0": status page, "1": factory reset).
#pragma once
#include <cstdint>

#include "core/events.h"

// Open the button, write its configuration and start task "buttond".
// Returns the task id, or -1 (no button task).
int buttond_start();
// Handle one press record (kernel context).
void button_event(char first_byte);
