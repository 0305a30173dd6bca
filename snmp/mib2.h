// The MIB-II groups computed from the kernel on every request: interfaces,
// at, ip, icmp, tcp and udp. Each group is one subtree row of the table.
#pragma once
#include "snmp/mib.h"

int mib2_if_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_if_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_at_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_at_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_ip_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_ip_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_icmp_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_icmp_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_tcp_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_tcp_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_udp_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int mib2_udp_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
