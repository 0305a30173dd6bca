// Port classes are made per kind with an instance number (the n-th USB
// port, the n-th serial port); their settings, LED and buffers belong to
// the port index that instance has in the product record.
#pragma once

// The port index of the instance-th port of that kind (PortKind); the
// instance itself when the product record does not list it.
int port_of_instance(int kind, int instance);
