// The vendor groups that other makers' tools read from a print server:
// the network configuration and device password groups, and the
// label-printer print-server emulation.
#pragma once
#include "snmp/mib.h"

// The arrays (unsorted) of the rows, once at set-up; parameter variables
// are bound to the parameters' values.
SnmpVariable* mib_hp_netconfig_vars(int* count);
SnmpVariable* mib_hp_password_vars(int* count);
SnmpVariable* mib_label_general_vars(int* count);
SnmpVariable* mib_label_action_vars(int* count);
SnmpVariable* mib_label_tcpip_vars(int* count);
// Point each variable named after a parameter at the parameter's value.
void snmp_bind_param_vars(SnmpVariable* array, int count);
