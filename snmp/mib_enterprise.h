// The maker's private subtree: one variable per parameter shown by this
// device, generated from the parameter table when the agent starts.
#pragma once
#include "snmp/mib.h"

// Fill the subtree's array (unsorted) and give its variables and count.
SnmpVariable* mib_enterprise_build(int* count);
// The subtree a printer's own panel edits (1.3.6.1.4.1.maker.3); built
// after the private subtree, whose set-up counts the printer ports.
SnmpVariable* mib_panel_build(int* count);
