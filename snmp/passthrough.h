// Subtrees passed through to the printer on the request's port: asked of
// the printer first with the local variables as the fallback, the EPSON
// variants, and the Host Resources and Printer MIB mapped onto an HP
// printer's management objects (PML).
#pragma once
#include "snmp/mib.h"

int snmp_printer_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_printer_set(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_printer_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);

int snmp_epson_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
// A SET the printer refuses goes to the values the device holds for EPSON
// printers, as for the other printer-first rows.
inline constexpr SnmpRowHandler snmp_epson_set = snmp_printer_set;
int snmp_epson_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);

int snmp_pml_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_pml_set(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_pml_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);

// A GETNEXT in the Printer MIB answered by the port's printer alone: no
// local variable stands in for a printer that has none.
int snmp_printer_mib_getnext(SnmpOid* oid, SnmpValue* value, int port);

// The agent's value and OID codecs for requests to a port's printer.
void snmp_install_port_codec();

// A row's three handlers, as the emulations switch them.
struct SnmpRowServe {
  SnmpRowHandler get;
  SnmpRowHandler set;
  SnmpRowHandler getnext;
};
extern const SnmpRowServe kServePrinterFirst;
extern const SnmpRowServe kServeEpson;
extern const SnmpRowServe kServePml;
void snmp_serve_row(SnmpSubtree* row, const SnmpRowServe& serve);
