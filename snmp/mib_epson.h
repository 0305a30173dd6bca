// The EPSON printer MIB emulation: a fixed set of EPSON-MIB, Host
// Resources and Printer MIB objects answered for a port whose printer is an
// EPSON printer, from the control items of the port's top device.
#pragma once

struct SnmpOid;
struct SnmpValue;

// 0 answered, 2 not answered (no such name).
int printer_mib_emulate(SnmpOid* oid, SnmpValue* value, int port);
