// The Printer MIB's alert table (.43.18.1.1): one row per condition each
// printer reports now, indexed by printer and alert index, served by code
// beside the Printer MIB's variables.
#pragma once
#include "snmp/mib.h"

extern const SnmpCodeTable prt_alert_table;
