// The maker's private subtree: one variable per parameter shown by this
// device, generated from the parameter table when the agent starts.
#pragma once
#include "snmp/mib.h"

// Fill the subtree's array (unsorted) and give its variables and count.
SnmpVariable* mib_enterprise_build(int* count);
