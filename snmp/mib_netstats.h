// The frame counters as variables: the Ethernet statistics of the wired
// interface (dot3StatsTable), the vendor network-interface counters and
// the label-printer emulation's counters.
#pragma once
#include "snmp/mib.h"

// The arrays (unsorted), once at set-up.
SnmpVariable* mib_dot3_vars(int* count);
SnmpVariable* mib_hp_netif_vars(int* count);
SnmpVariable* mib_label_counter_vars(int* count);
// Row handlers that read a fresh snapshot of the counters first, so every
// request sees the live values.
int mib_netstats_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib_netstats_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
