// The status word of a printer that keeps a Printer-MIB alert table: each
// alert row's code and group name status bits. The rows are read through the
// agent's pass-through to the printer, which speaks PML to HP printers.
#include <cstring>

#include "print/mib_objects.h"
#include "print/mib_value.h"
#include "print/port_config.h"
#include "print/port_mib.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/prtnot.h"

namespace {

constexpr uint8_t kBerIntegerTag = 0x02;
constexpr uint8_t kPrtMib[] = {MIB_PRINTER};
constexpr uint8_t kAlertGroupColumn[] = {MIB_PRINTER, MIB_PRT_ALERT_ENTRY, kPrtAlertGroup};
constexpr uint8_t kAlertCodeColumn[] = {MIB_PRINTER, MIB_PRT_ALERT_ENTRY, kPrtAlertCode};
// More rows than a printer's alert table holds: a printer that keeps
// answering inside the column is not followed further.
constexpr int kAlertRowsMax = 32;

struct Column {
  const uint8_t* prefix;
  uint8_t length;
};
constexpr Column kGroups = {kAlertGroupColumn, sizeof kAlertGroupColumn};
constexpr Column kCodes = {kAlertCodeColumn, sizeof kAlertCodeColumn};
constexpr Column kProbe = {kPrtMib, sizeof kPrtMib};

void start_at(SnmpOid* oid, const Column& c) {
  oid->length = c.length;
  memcpy(oid->content, c.prefix, c.length);
}

bool under(const SnmpOid& oid, const Column& c) {
  return oid.length > c.length && memcmp(oid.content, c.prefix, c.length) == 0;
}

// The next cell of a column after *at: true with its number, the holder
// moved on to it.
bool next_cell(SnmpOid* at, const Column& c, int port, int* number) {
  SnmpValue value{};
  if (print_hooks.printer_mib_getnext(at, &value, port) != kSnmpNoError) return false;
  if (!under(*at, c) || value.type != kBerIntegerTag) return false;
  *number = value.integer;
  return true;
}

}  // namespace

bool Ieee1284_Dot4::printer_has_alert_table() {
  SnmpOid oid;
  SnmpValue value{};
  start_at(&oid, kProbe);
  return print_hooks.printer_mib_getnext(&oid, &value, port) == kSnmpNoError && under(oid, kProbe);
}

// The group and code columns are walked side by side, a row at a time.
void Ieee1284_Dot4::rebuild_alert_status() {
  uint32_t bits = 0;
  SnmpOid group_at, code_at;
  start_at(&group_at, kGroups);
  start_at(&code_at, kCodes);
  int group = 0, code = 0;
  for (int row = 0; row < kAlertRowsMax && next_cell(&group_at, kGroups, port, &group) &&
                    next_cell(&code_at, kCodes, port, &code);
       ++row) {
    status_scratch = code;
    bits |= prt_alert_flags(code, group);
  }
  // The worse alert of the same supply stands alone.
  if (bits & (kPrtTonerEmpty | kPrtCassette)) bits &= ~kPrtTonerLow;
  if (bits & kPrtPaperEmpty) bits &= ~kPrtPaperLow;
  status = bits;
}
