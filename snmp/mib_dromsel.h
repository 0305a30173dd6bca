// The printer MIB emulation of the Dromsel subtree: its GETNEXT walks the
// media columns that the PJL parsers fill beside the subtree's array.
#pragma once
#include "snmp/mib.h"

int pjl_media_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
