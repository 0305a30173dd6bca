// The stack of each printer port, private to print/: its raw device, the
// top device (what the port daemon interface calls), the open
// print-channel handle (-1 closed) and the stack's generation. A port
// without a device holds the placeholder. Readers above print/ ask through
// print/port.h.
#pragma once
#include <cstdint>

#include "print/peripheral.h"
#include "print/port_config.h"

extern PeripheralIO* port_dev[kPortCount];
extern PeripheralIO* port_top[kPortCount];
extern int port_handle[kPortCount];
// Counts every change of a port's top device, so that a PortChannel can
// tell whether the stack it opened on still stands.
extern uint32_t port_generation[kPortCount];

// The port monitor stood top as the port's top device (or took it down).
void port_stack_set_top(int port, PeripheralIO* top);
