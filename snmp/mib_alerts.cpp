// The alert table from each printer's status word: the rows are the
// port's raised alerts (print/prtnot.h), the instance column.printer.index.
#include "snmp/mib_alerts.h"

#include <algorithm>
#include <cstring>

#include "core/lang.h"
#include "print/mib_objects.h"
#include "print/port.h"
#include "print/prtnot.h"
#include "snmp/handler_slots.h"
#include "snmp/message.h"

namespace {

// Answers GET and GETNEXT for a table that is not stored as variables but worked out from the
// ports' current status on each request. Both handlers collect a printer's alerts as pointers
// sorted by index; GET then looks for one exact instance, while GETNEXT builds the candidates in
// OID order and takes the first that lies after the request. Both end in column_value, which fills
// the value. Printers are numbered from 1 in OIDs and from 0 as ports.
constexpr int kFirstColumn = kPrtAlertSeverityLevel;
constexpr int kLastColumn = kPrtAlertTime;
constexpr int kUnknownLocation = -2;
constexpr size_t kDescriptionMax = 255;
constexpr uint8_t kEntry[] = {MIB_PRT_ALERT_ENTRY};
constexpr int kEntryLength = sizeof kEntry;

// The cap at kMibPrinters keeps the loops inside the array that alert_getnext declares.
int printers() { return std::min(printer_port_count(), kMibPrinters); }

// A printer's alerts in index order (the order they arose, but for an
// index that started again at 1).
struct PrinterAlerts {
  const PrtAlert* rows[kPrtAlertKinds];
  int count = 0;
};

PrinterAlerts alerts_of(int printer) {
  PrinterAlerts a;
  const PrtAlert* rows = nullptr;
  int port = printer - 1;
  a.count = prt_alerts(port, port_status(port), &rows);
  for (int i = 0; i < a.count; ++i) a.rows[i] = &rows[i];
  // Only the pointers are moved; alert_getnext relies on this order to find the smallest
  // successor.
  std::sort(a.rows, a.rows + a.count, [](const PrtAlert* x, const PrtAlert* y) { return x->index < y->index; });
  return a;
}

int put_integer(SnmpValue* value, uint8_t type, int32_t x) {
  value->type = type;
  special_put_integer(value, x);
  return kSnmpErrNone;
}

int column_value(int printer, const PrtAlert& a, int column, SnmpValue* value) {
  const PrtAlertKind& k = *a.kind;
  switch (column) {
    case kPrtAlertSeverityLevel: return put_integer(value, kBerInteger, prt_alert_severity(printer - 1, a));
    case kPrtAlertTrainingLevel: return put_integer(value, kBerInteger, k.training);
    case kPrtAlertGroup: return put_integer(value, kBerInteger, k.group);
    case kPrtAlertGroupIndex: return put_integer(value, kBerInteger, k.group_index);
    case kPrtAlertLocation: return put_integer(value, kBerInteger, kUnknownLocation);
    case kPrtAlertCode: return put_integer(value, kBerInteger, k.code);
    case kPrtAlertDescription:
      special_put_text(value, ui_text(k.text), kDescriptionMax);
      return kSnmpErrNone;
    case kPrtAlertTime: return put_integer(value, kBerTimeTicks, static_cast<int32_t>(a.since));
    // alert_get passes the requested column on unchecked, and this case turns away those outside
    // the table.
    default: return kSnmpErrNoSuchName;
  }
}

// The OID of column.printer.index under the row's prefix (already in oid).
void instance(SnmpOid* oid, int prefix_length, int column, int printer, int32_t index) {
  int n = prefix_length;
  memcpy(oid->content + n, kEntry, kEntryLength);
  n += kEntryLength;
  oid->content[n++] = static_cast<uint8_t>(column);
  oid->content[n++] = static_cast<uint8_t>(printer);
  // Column and printer take one byte each, so both must stay below 128; the index is packed seven
  // bits to a byte, so 200 takes two, 81 48 in hex.
  n += ber_encode_subid(static_cast<uint32_t>(index), oid->content + n);
  oid->length = static_cast<uint8_t>(n);
}

int alert_get(SnmpOid* oid, int prefix_length, SnmpValue* value) {
  const uint8_t* p = oid->content + prefix_length + kEntryLength;
  const uint8_t* end = oid->content + oid->length;
  uint32_t column, printer, index;
  // Exactly three sub-identifiers must remain; p != end refuses a longer OID.
  if (!ber_next_subid(&p, end, &column) || !ber_next_subid(&p, end, &printer) || !ber_next_subid(&p, end, &index) ||
      p != end || printer < 1 || printer > static_cast<uint32_t>(printers())) {
    return kSnmpErrNoSuchName;
  }
  PrinterAlerts a = alerts_of(static_cast<int>(printer));
  for (int i = 0; i < a.count; ++i) {
    const PrtAlert& row = *a.rows[i];
    if (static_cast<uint32_t>(row.index) == index) {
      return column_value(static_cast<int>(printer), row, static_cast<int>(column), value);
    }
  }
  return kSnmpErrNoSuchName;
}

// Instances in OID order: by column, printer, then index.
int alert_getnext(SnmpOid* oid, int prefix_length, SnmpValue* value) {
  PrinterAlerts all[kMibPrinters];
  int count = printers();
  // The alerts are gathered once per printer, since the column loop passes over them again for
  // each column.
  for (int d = 1; d <= count; ++d) all[d - 1] = alerts_of(d);
  SnmpOid next = *oid;
  for (int column = kFirstColumn; column <= kLastColumn; ++column) {
    for (int d = 1; d <= count; ++d) {
      for (int i = 0; i < all[d - 1].count; ++i) {
        const PrtAlert& a = *all[d - 1].rows[i];
        instance(&next, prefix_length, column, d, a.index);
        // Candidates rise, so the first one above the request is the successor. With alerts 5 and
        // 9 on printer 1, a request for column.1.5 skips 5 and returns column.1.9.
        if (ber_compare_oid(next.content, next.length, oid->content, oid->length) <= 0) continue;
        *oid = next;
        return column_value(d, a, column, value);
      }
    }
  }
  // The request lies at or past the last instance; oid is unchanged.
  return kSnmpErrNoSuchName;
}

}  // namespace

const SnmpCodeTable prt_alert_table = {kEntryLength, {MIB_PRT_ALERT_ENTRY}, alert_get, alert_getnext};
