// The printer groups of the MIB as data: Host Resources, the Printer MIB,
// the PWG port monitor MIB, and the printer values of the Dromsel and EPSON
// subtrees. Variables of printers 1..5 beyond the device's ports are absent.
#pragma once
#include "snmp/mib.h"

// The arrays (unsorted) of the rows, once at set-up, for the number of
// printer ports.
SnmpVariable* mib_host_vars(int ports, int* count);
SnmpVariable* mib_printer_vars(int ports, int* count);
SnmpVariable* mib_ppm_general_vars(int ports, int* count);
SnmpVariable* mib_ppm_printer_vars(int ports, int* count);
SnmpVariable* mib_ppm_port_vars(int ports, int* count);
SnmpVariable* mib_dromsel_vars(int* count);
SnmpVariable* mib_epson1_vars(int* count);
SnmpVariable* mib_epson2_vars(int* count);

// The service a port monitor port row names: its URI is scheme, address,
// then path and the printer number, or for the raw port ":" and its TCP
// port.
struct PpmService {
  const char* scheme;
  const char* path;
  bool raw;
};
