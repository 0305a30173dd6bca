// The subtree table of the agent, one row each in OID order: its name
// and how it is made. The row numbers (kRow..., 1-based) and the table in
// snmp/mib_table.cpp are both made from this one list, so a row cannot
// move in one and not the other. A row is made by one of the row macros of
// snmp/mib_table.cpp; its prefix is a whole OID (print/mib_objects.h).
#pragma once

#define SNMP_ROWS(X) \
  X(kRowSystem, ARRAY_ROW(system_vars, 1, MIB_SYSTEM)) \
  X(kRowInterfaces, CODE_ROW(mib2_if_get, mib2_if_getnext, MIB_INTERFACES)) \
  X(kRowAt, CODE_ROW(mib2_at_get, mib2_at_getnext, MIB_AT)) \
  X(kRowIp, CODE_ROW(mib2_ip_get, mib2_ip_getnext, MIB_IP)) \
  X(kRowIcmp, CODE_ROW(mib2_icmp_get, mib2_icmp_getnext, MIB_ICMP)) \
  X(kRowTcp, CODE_ROW(mib2_tcp_get, mib2_tcp_getnext, MIB_TCP)) \
  X(kRowUdp, CODE_ROW(mib2_udp_get, mib2_udp_getnext, MIB_UDP)) \
  X(kRowEthernet, COUNTER_ROW(MIB_TRANSMISSION)) \
  X(kRowSnmp, ARRAY_ROW(snmp_vars, 1, MIB_SNMP)) \
  X(kRowHostResources, EMPTY_ROW(1, MIB_HOST_RESOURCES)) \
  X(kRowPrinterMib, EMPTY_ROW(1, MIB_PRINTER)) \
  X(kRowHpStatus, EMPTY_ROW(1, MIB_ENTERPRISES, 11, 2, 3, 9, 1, 1)) \
  X(kRowHpPml, PRINTER_ROW(pml, 0, MIB_ENTERPRISES, 11, 2, 3, 9, 4, 2)) \
  X(kRowHpNetIf, COUNTER_ROW(MIB_ENTERPRISES, 11, 2, 4, 1)) \
  X(kRowHpEmpty, EMPTY_ROW(1, MIB_ENTERPRISES, 11, 2, 4, 2)) \
  X(kRowHpNetConfig, EMPTY_ROW(1, MIB_ENTERPRISES, 11, 2, 4, 3)) \
  X(kRowHpWriteOnly, EMPTY_ROW(1, MIB_ENTERPRISES, 11, 2, 13)) \
  X(kRowHpPassword, EMPTY_ROW(1, MIB_ENTERPRISES, 11, 2, 15)) \
  X(kRowLabelGeneral, EMPTY_ROW(1, MIB_ENTERPRISES, 0x85, 0x2b, 1)) \
  X(kRowLabelActions, EMPTY_ROW(1, MIB_ENTERPRISES, 0x85, 0x2b, 2)) \
  X(kRowLabelCounters, COUNTER_ROW(MIB_ENTERPRISES, 0x85, 0x2b, 4)) \
  X(kRowLabelTcpIp, EMPTY_ROW(1, MIB_ENTERPRISES, 0x85, 0x2b, 6)) \
  X(kRowEnterprise, EMPTY_ROW(1, MIB_ENTERPRISES, SNMP_MAKER_BYTES, 2)) \
  X(kRowPanel, EMPTY_ROW(0, MIB_ENTERPRISES, SNMP_MAKER_BYTES, 3)) \
  X(kRowPrinterPrivate, PRINTER_ROW(printer, 0, MIB_ENTERPRISES, SNMP_MAKER_BYTES, 4)) \
  X(kRowEpson1, PRINTER_ROW(epson, 0, MIB_ENTERPRISES, 0x89, 0x60, 1, 1)) \
  X(kRowEpson2, PRINTER_ROW(epson, 0, MIB_ENTERPRISES, 0x89, 0x60, 1, 2, 2)) \
  X(kRowDromsel, MEDIA_ROW(MIB_ENTERPRISES, SNMP_DROMSEL_BYTES, 43)) \
  X(kRowOkiMib, PRINTER_ROW(printer, 0, MIB_ENTERPRISES, 0x8F, 0x51, 1, 1, 1, 1)) \
  X(kRowOkiModel, PRINTER_ROW(printer, 0, MIB_ENTERPRISES, 0x8F, 0x51, 1, 2, 0x85, 0x2b)) \
  X(kRowPpmGeneral, EMPTY_ROW(1, MIB_PPM_GENERAL)) \
  X(kRowPpmPrinter, EMPTY_ROW(1, MIB_PPM_PRINTER_TABLE)) \
  X(kRowPpmPort, EMPTY_ROW(1, MIB_PPM_PORT_TABLE)) \
  X(kRowDot4Private, PRINTER_ROW(printer, 0, MIB_ENTERPRISES, SNMP_DOT4_BYTES)) \
  X(kRowVelmPrivate, PRINTER_ROW(printer, 0, MIB_ENTERPRISES, SNMP_VELM_BYTES, 1))
