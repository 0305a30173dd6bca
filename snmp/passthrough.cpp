// Printer-first subtrees: the printer's own answer wins; "no such name"
// from it (or no printer at all) falls back to the local variables. The
// handlers wait for the printer while the agent lock is held.
#include "snmp/passthrough.h"

#include <cstring>

#include "print/port_mib.h"
#include "print/mib_objects.h"
#include "snmp/message.h"

namespace {

constexpr int kNestedOidHeader = 2;
constexpr int kEpsonLocalPort = 0;

// Some EPSON printers answer an OBJECT IDENTIFIER with its tag and length
// repeated inside the content.
void epson_unnest_oid(SnmpValue* value) {
  if (value->type != kBerOid || value->length <= kNestedOidHeader || value->bytes[0] != kBerOid) return;
  value->length = static_cast<int16_t>(value->length - kNestedOidHeader);
  memmove(value->bytes, value->bytes + kNestedOidHeader, value->length);
}

// The groups a PML OID can name: the Printer MIB and Host Resources are
// marked by a first sub-identifier; the printer's own objects carry none.
struct PmlGroup {
  uint8_t mark;  // 0: none
  uint8_t length;
  uint8_t prefix[12];
};
constexpr PmlGroup kPmlGroups[] = {
    {2, 6, {MIB_PRINTER}},
    {3, 6, {MIB_HOST_RESOURCES}},
    {0, 11, {MIB_ENTERPRISES, 11, 2, 3, 9, 4, 2}},
};

// The requested OID as a PML OID: 1, or 0 outside the groups. Each
// request has a holder of its own: another task may ask while this one
// waits for the printer.
int to_pml(const SnmpOid* oid, SnmpOid& pml_oid) {
  for (const PmlGroup& g : kPmlGroups) {
    if (oid->length < g.length || memcmp(oid->content, g.prefix, g.length) != 0) continue;
    int at = 0;
    if (g.mark) pml_oid.content[at++] = g.mark;
    int rest = oid->length - g.length;
    memcpy(pml_oid.content + at, oid->content + g.length, rest);
    at += rest;
    // A trailing instance 0 is not part of a PML object's name.
    if (at > 0 && pml_oid.content[at - 1] == 0 && (at == 1 || !(pml_oid.content[at - 2] & 0x80))) --at;
    pml_oid.length = static_cast<uint8_t>(at);
    return 1;
  }
  return 0;
}

const PmlGroup& group_of_pml(const SnmpOid& pml_oid) {
  for (const PmlGroup& g : kPmlGroups) {
    if (!g.mark || (pml_oid.length > 0 && pml_oid.content[0] == g.mark)) return g;
  }
  return kPmlGroups[0];
}

// The scalars of Host Resources (below the group): hrSystem's, hrMemorySize,
// hrSWOSIndex and hrSWInstalled's two. PML names them without the instance
// 0 their SNMP names end in.
constexpr uint8_t kHrMark = 3;
constexpr uint8_t kHrScalars[][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6},
                                     {1, 7}, {2, 2}, {4, 1}, {6, 1}, {6, 2}};

bool hr_scalar(const PmlGroup& g, const uint8_t* rest, int length) {
  if (g.mark != kHrMark || length != 2) return false;
  for (const auto& s : kHrScalars) {
    if (rest[0] == s[0] && rest[1] == s[1]) return true;
  }
  return false;
}

// The PML OID back under its group's prefix, a scalar with its instance 0:
// 1, or 0 when the result would not fit the holder.
int from_pml(const SnmpOid& pml_oid, SnmpOid* oid) {
  const PmlGroup& g = group_of_pml(pml_oid);
  int skip = g.mark ? 1 : 0;
  int rest = pml_oid.length - skip;
  if (rest < 0) return 0;
  bool scalar = hr_scalar(g, pml_oid.content + skip, rest);
  if (g.length + rest + (scalar ? 1 : 0) > kSnmpOidMax) return 0;
  memcpy(oid->content, g.prefix, g.length);
  memcpy(oid->content + g.length, pml_oid.content + skip, rest);
  oid->length = static_cast<uint8_t>(g.length + rest);
  if (scalar) oid->content[oid->length++] = 0;
  return 1;
}

bool within(const SnmpSubtree* row, const SnmpOid* oid) {
  return oid->length >= row->prefix_length && memcmp(oid->content, row->prefix, row->prefix_length) == 0;
}

// The printer's next object, when it lies after the request and within the
// row: a printer agent that answers with its own next subtree would
// otherwise take the walk past the rows between, or back.
int printer_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  SnmpOid asked = *oid;
  int status = port_mib_getnext(oid, value, port);
  if (status != kSnmpErrNone) return status;
  if (within(row, oid) && ber_compare_oid(oid->content, oid->length, asked.content, asked.length) > 0) return status;
  *oid = asked;
  return kSnmpErrNoSuchName;
}

}  // namespace

int snmp_printer_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  int status = port_mib_get(oid, value, port);
  return status == kSnmpErrNoSuchName ? snmp_array_get(oid, row, value, port) : status;
}

// Only a SET can ask the printer whether it takes a value, so a request's
// judging round lets these bindings through; the agent writes them before
// its own, and the printer's refusal still leaves the device unchanged.
int snmp_printer_set(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  if (snmp_set_judging()) return kSnmpErrNone;
  int status = port_mib_set(oid, value, port);
  return status == kSnmpErrNoSuchName ? snmp_array_set(oid, row, value, port) : status;
}

int snmp_printer_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  int status = printer_getnext(oid, row, value, port);
  return status == kSnmpErrNoSuchName ? snmp_array_getnext(oid, row, value, port) : status;
}

int snmp_epson_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  int status = snmp_printer_get(oid, row, value, port);
  if (status == kSnmpErrNone) epson_unnest_oid(value);
  return status;
}

int snmp_epson_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  int status = printer_getnext(oid, row, value, port);
  if (status == kSnmpErrNoSuchName) status = snmp_array_getnext(oid, row, value, kEpsonLocalPort);
  if (status == kSnmpErrNone) epson_unnest_oid(value);
  return status;
}

int snmp_pml_get(SnmpOid* oid, const SnmpSubtree*, SnmpValue* value, int port) {
  SnmpOid pml_oid;
  return to_pml(oid, pml_oid) ? port_mib_get(&pml_oid, value, port) : kSnmpErrNoSuchName;
}

int snmp_pml_set(SnmpOid* oid, const SnmpSubtree*, SnmpValue* value, int port) {
  SnmpOid pml_oid;
  if (!to_pml(oid, pml_oid)) return kSnmpErrNoSuchName;
  return snmp_set_judging() ? kSnmpErrNone : port_mib_set(&pml_oid, value, port);
}

int snmp_pml_getnext(SnmpOid* oid, const SnmpSubtree*, SnmpValue* value, int port) {
  SnmpOid pml_oid;
  if (!to_pml(oid, pml_oid)) return kSnmpErrNoSuchName;
  int status = port_mib_getnext(&pml_oid, value, port);
  if (status != kSnmpErrNone) return status;
  return from_pml(pml_oid, oid) ? kSnmpErrNone : kSnmpErrNoSuchName;
}

int snmp_printer_mib_getnext(SnmpOid* oid, SnmpValue* value, int port) {
  const SnmpSubtree* row = &snmp_subtrees[kRowPrinterMib - 1];
  return port_mib_uses_pml(port) ? snmp_pml_getnext(oid, row, value, port) : printer_getnext(oid, row, value, port);
}

const SnmpRowServe kServePrinterFirst = {snmp_printer_get, snmp_printer_set, snmp_printer_getnext};
const SnmpRowServe kServeEpson = {snmp_epson_get, snmp_epson_set, snmp_epson_getnext};
const SnmpRowServe kServePml = {snmp_pml_get, snmp_pml_set, snmp_pml_getnext};

void snmp_serve_row(SnmpSubtree* row, const SnmpRowServe& serve) {
  row->get = serve.get;
  row->set = serve.set;
  row->getnext = serve.getnext;
}
