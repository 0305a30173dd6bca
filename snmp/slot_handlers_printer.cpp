// Special handlers whose values come from the printer: the port device's
// control items (memory, trays, console, counters, identity texts), the
// Host Resources status mapping, the Printer MIB general values,
// the EPSON values and the Dromsel printer MIB values.
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "print/lp.h"
#include "print/mib_objects.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "print/port_mib.h"
#include "print/prtnot.h"
#include "snmp/enterprise.h"
#include "snmp/handler_slots.h"
#include "snmp/message.h"

namespace {

constexpr int kControlTextSize = 64;

// Groups of the Printer MIB (first sub-identifier below .2.1.43) and of
// Host Resources (below .2.1.25).

bool printer_port(int port) { return port >= 0 && port < printer_port_count(); }

// One integer control item of the port's device: 1 with *out set.
bool control_word(int port, int item, int* out) {
  return printer_port(port) && port_control(port, item, reinterpret_cast<intptr_t>(out)) == 0;
}

// One text control item (at most kControlTextSize bytes): 1 with the text.
bool control_text(int port, int item, char* text) {
  PjlControlText arg{text, kControlTextSize};
  text[0] = 0;
  if (!printer_port(port) || port_control(port, item, reinterpret_cast<intptr_t>(&arg)) != 0) return false;
  text[arg.length >= 0 && arg.length < kControlTextSize ? arg.length : kControlTextSize - 1] = 0;
  return true;
}

int answer_word(SnmpValue* value, int port, int item) {
  int x;
  if (!control_word(port, item, &x)) return kSnmpErrNoSuchName;
  special_put_integer(value, x);
  return kSnmpErrNone;
}

int answer_text(const SnmpVariable* v, SnmpValue* value, int port, int item) {
  char text[kControlTextSize];
  if (!control_text(port, item, text)) return kSnmpErrNoSuchName;
  special_put_text(value, text, v->max_length);
  return kSnmpErrNone;
}

// The page counter: false while the printer tells none (unplugged, not
// yet asked). Read as 0 then, the counter would go back and rise again, and
// a manager counting pages by its rise would count the printer's life
// again. The printer-slot card answers the item with 1 when its printer
// gave a count and 0 (nothing written) when it did not; the PJL parser
// with 0 and the count.
bool page_count(int port, uint32_t* pages) {
  constexpr uint32_t kUntold = 0xFFFFFFFFu;
  *pages = kUntold;
  if (!printer_port(port) || port_control(port, kPjlCtlPages, reinterpret_cast<intptr_t>(pages)) < 0) return false;
  return *pages != kUntold;
}

int memory_bytes(int port) {
  int bytes;
  return control_word(port, kCtlMemory, &bytes) ? bytes : 0;
}

int column_of(const SnmpVariable* v) { return v->suffix_length > 3 ? v->suffix[3] : 0; }

constexpr int kInputCapacityItem = 139;  // + the tray index
constexpr int kInputLevelItem = 149;
constexpr int32_t kLevelOther = -1;

// The level item answers "other" for any index beyond the printer's trays,
// where the other columns answer nothing: a tray whose capacity the
// printer does not tell either is no row, or a walk shows trays it lacks.
int input_level(SnmpValue* value, int port, int tray) {
  int level, capacity;
  if (!control_word(port, kInputLevelItem + tray, &level)) return kSnmpErrNoSuchName;
  if (level == kLevelOther && !control_word(port, kInputCapacityItem + tray, &capacity)) return kSnmpErrNoSuchName;
  special_put_integer(value, level);
  return kSnmpErrNone;
}

// Input and output tray columns: a fixed value, an integer item or a text
// item (item + tray index), or noSuchName.
struct TrayColumn {
  int group;
  int column;
  enum { kFixed, kWord, kLevel, kText, kAbsent } kind;
  int base;  // the fixed value, or the item before the first tray
};
constexpr TrayColumn kTrayColumns[] = {
    {kPrtInput, kPrtInputCapacityUnit, TrayColumn::kWord, 109},
    {kPrtInput, kPrtInputMaxCapacity, TrayColumn::kWord, kInputCapacityItem},
    {kPrtInput, kPrtInputCurrentLevel, TrayColumn::kLevel, kInputLevelItem},
    {kPrtInput, kPrtInputName, TrayColumn::kText, 109},
    {kPrtInput, kPrtInputVersion, TrayColumn::kText, 109},
    {kPrtInput, kPrtInputDescription, TrayColumn::kText, 99},
    {kPrtOutput, kPrtOutputType, TrayColumn::kFixed, 4},
    {kPrtOutput, kPrtOutputCapacityUnit, TrayColumn::kWord, 109},
    {kPrtOutput, kPrtOutputMaxCapacity, TrayColumn::kFixed, -2},
    {kPrtOutput, kPrtOutputRemainingCapacity, TrayColumn::kFixed, -2},
    {kPrtOutput, kPrtOutputName, TrayColumn::kText, 119},
    {kPrtOutput, kPrtOutputStackingOrder, TrayColumn::kFixed, 4},
    {kPrtOutput, kPrtOutputPageDeliveryOrientation, TrayColumn::kFixed, 3},
};

int tray_value(const SnmpVariable* v, SnmpValue* value) {
  int group = v->suffix[0], column = column_of(v);
  int port = special_second_last(v) - 1, tray = special_last(v);
  for (const TrayColumn& c : kTrayColumns) {
    if (c.group != group || c.column != column) continue;
    // The capacity unit item names no tray: it is the same for every index.
    bool per_tray = !(group == kPrtInput && column == kPrtInputCapacityUnit) &&
                    !(group == kPrtOutput && column == kPrtOutputCapacityUnit);
    int item = c.base + (per_tray ? tray : 0);
    switch (c.kind) {
      case TrayColumn::kFixed: special_put_integer(value, c.base); return kSnmpErrNone;
      case TrayColumn::kWord: return answer_word(value, port, item);
      case TrayColumn::kLevel: return input_level(value, port, tray);
      case TrayColumn::kText: return answer_text(v, value, port, item);
      default: break;
    }
  }
  return kSnmpErrNoSuchName;
}

constexpr const char* kLineDescriptions[] = {"LINEPRINTER", "ZQTL", "PCLXL", "PJL", "TOLMARINE", "AUTO"};
constexpr int kLineDescriptionCount = static_cast<int>(sizeof kLineDescriptions / sizeof kLineDescriptions[0]);
constexpr int32_t kFamilyOther = 1;
constexpr PrtLanguage kNoLanguage = {"", kFamilyOther, "", -1, -1, 2, 2, 4};

// The language row of a command-set item, or kNoLanguage.
const PrtLanguage& language_of(const char* item, int length, char* text) {
  int n = item && length < kCommandSetSize ? length : 0;
  memcpy(text, item ? item : "", n);
  text[n] = 0;
  int row = item ? prt_lang_find(text) : -1;
  return row >= 0 ? kPrtLanguages[row] : kNoLanguage;
}

// The addressability, character set and two-way columns (8 to 12) of a row.
int32_t language_column(const PrtLanguage& language, int column) {
  switch (column) {
    case kPrtInterpreterFeedAddressability: return language.feed;
    case kPrtInterpreterXFeedAddressability: return language.cross_feed;
    case kPrtInterpreterDefaultCharSetIn: return language.charset_in;
    case kPrtInterpreterDefaultCharSetOut: return language.charset_out;
    default: return language.two_way;
  }
}
constexpr int kFirstAddressColumn = kPrtInterpreterFeedAddressability;
constexpr int kLastInterpreterColumn = kPrtInterpreterTwoWay;

int interpreter_value(const SnmpVariable* v, SnmpValue* value, int port, int index) {
  if (!printer_port(port)) return kSnmpErrNoSuchName;
  int length = 0;
  const char* word = port_command_set_item(port, index - 1, &length);
  char item[kCommandSetSize];
  const PrtLanguage& language = language_of(word, length, item);
  bool slot_card = port_kind(port) == kKindSlotCard;
  int column = column_of(v);
  switch (column) {
    case kPrtInterpreterLangFamily: special_put_integer(value, language.family); return kSnmpErrNone;
    case kPrtInterpreterLangLevel: special_put_text(value, item, v->max_length); return kSnmpErrNone;
    case kPrtInterpreterDescription: {
      const char* text = slot_card ? language.description : "";
      if (!slot_card && index >= 1 && index <= kLineDescriptionCount) text = kLineDescriptions[index - 1];
      special_put_text(value, text, v->max_length);
      return kSnmpErrNone;
    }
    case kPrtInterpreterVersion: {
      char text[kControlTextSize];
      control_text(port, kCtlFirmwareVersion, text);
      special_put_text(value, text, v->max_length);
      return kSnmpErrNone;
    }
    default: break;
  }
  if (!slot_card || column < kFirstAddressColumn || column > kLastInterpreterColumn) return kSnmpErrNoSuchName;
  special_put_integer(value, language_column(language, column));
  return kSnmpErrNone;
}

// hrPrinterDetectedErrorState bits by status word bits, the first octet in
// the high byte: bit 0 of the string is its most significant bit.
struct ErrorBit {
  uint32_t status;
  uint16_t bits;
};
constexpr uint16_t kLowPaper = 0x8000, kNoPaper = 0x4000, kLowToner = 0x2000, kNoToner = 0x1000;
constexpr uint16_t kDoorOpen = 0x0800, kJammed = 0x0400, kOffline = 0x0200, kServiceRequested = 0x0100;
// The second octet: a toner cartridge (status 0x20) missing or not in place.
constexpr uint16_t kMarkerSupplyMissing = 0x0020;
constexpr ErrorBit kErrorBits[] = {
    {0x400, kLowPaper},       {0x2 | 0x1000, kNoPaper},  {0x4, kLowToner},
    {0x10, kNoToner},         {0x8, kDoorOpen},          {0x1, kJammed},
    {0x80 | 0x200, kOffline}, {0x4000 | 0x100, kServiceRequested}, {0x20, kMarkerSupplyMissing},
};
constexpr uint32_t kWarmingUp = 0x40;
// Off line is down whatever warnings come with it, warming up included.
constexpr uint32_t kOfflineBits = 0x80 | 0x200;

struct HostStatus {
  uint16_t error_state = 0;
  int32_t printer = 3;  // idle
  int32_t device = 2;   // running
};

HostStatus host_status(int port) {
  HostStatus s;
  uint32_t status = port_status(port);
  for (const ErrorBit& e : kErrorBits) {
    if (status & e.status) s.error_state |= e.bits;
  }
  const PortSession* session = lp_session(port);
  if (session && session->owner >= 0) s.printer = 4;
  if (status & kWarmingUp) s.printer = 5;
  if (s.error_state) s.device = 3;
  // Down as IPP says stopped: the job start holds jobs back for the same bits.
  uint32_t stopping = printer_stopping_bits(port, status);
  if (stopping & ~kOfflineBits) {
    s.device = 5, s.printer = 1;
  } else if (stopping) {
    s.device = 5, s.printer = status & kWarmingUp ? 5 : 1;
  }
  return s;
}

// The port of a Host Resources row: for row 1 with the status monitor on
// and no known maker, the first EPSON port.
int host_port(int row) {
  int port = row - 1;
  if (row <= 1 && param_values.epson_monitor) {
    const char* maker = port_manufacturer(0);
    int epson = port_find_epson();
    if ((!maker || !*maker) && epson >= 0) port = epson;
  }
  return port;
}

// The printer's serial number from its own enterprise subtree (.C.1.4.2.0).
int printer_serial(SnmpValue* value) {
  static constexpr uint8_t kSerialOid[] = {0x2b, 6, 1, 4, 1, SNMP_VELM_BYTES, 1, 4, 2, 0};
  SnmpOid oid{};
  oid.type = kBerOid;
  oid.length = sizeof kSerialOid;
  memcpy(oid.content, kSerialOid, sizeof kSerialOid);
  return port_mib_get(&oid, value, 0);
}

// The EPSON values held here (.1248.1.1.3.1.2.7-9.0).
int epson_local(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) {
    // The agent let only a value of the variable's own type through.
    bool address = v->type == kBerIpAddress;
    if (address && value->length != 4) return kSnmpErrBadValue;
    if (snmp_set_judging()) return kSnmpErrNone;
    memcpy(v->storage, address ? static_cast<void*>(value->bytes) : &value->integer, 4);
    return kSnmpErrNone;
  }
  if (v->type == kBerIpAddress) {
    memcpy(value->bytes, v->storage, 4);
    value->length = 4;
  } else {
    int32_t x;
    memcpy(&x, v->storage, 4);
    special_put_integer(value, x);
  }
  return kSnmpErrNone;
}

constexpr uint8_t kEpsonPart2[] = {0x2b, 6, 1, 4, 1, 0x89, 0x60, 1, 2, 2};
constexpr int kEpsonLocalGroup = 3;

// The EPSON printer's own answer for the same OID.
int epson_from_printer(const SnmpVariable* v, SnmpValue* value, int port) {
  SnmpOid oid{};
  oid.type = kBerOid;
  oid.length = static_cast<uint8_t>(sizeof kEpsonPart2 + v->suffix_length);
  memcpy(oid.content, kEpsonPart2, sizeof kEpsonPart2);
  memcpy(oid.content + sizeof kEpsonPart2, v->suffix, v->suffix_length);
  int status = port_mib_get(&oid, value, port);
  if (status != kSnmpNoError) return status;
  if (value->length >= 0 && value->length < kSnmpValueMax) value->bytes[value->length] = 0;
  return kSnmpErrNone;
}

}  // namespace

int special_port_control(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int group = v->suffix[0];
  int last = special_last(v);
  if (v->suffix_length == 5 && group == kHrStorage) {
    special_put_integer(value, memory_bytes(last - 1));
    return kSnmpErrNone;
  }
  if (group == kPrtGeneral) {
    bool lines = column_of(v) == kPrtConsoleNumberOfDisplayLines;
    return answer_word(value, last - 1, lines ? kCtlConsoleLines : kCtlConsoleChars);
  }
  if (group == kPrtInput || group == kPrtOutput) return tray_value(v, value);
  return kSnmpErrNoSuchName;
}

int special_printer_mib(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  int port = special_second_last(v) - 1, index = special_last(v);
  if (!printer_port(port)) return kSnmpErrNoSuchName;
  switch (v->suffix[0]) {
    case kPrtMarker: {
      if (column_of(v) == kPrtMarkerCounterUnit) return special_put_integer(value, 7), kSnmpErrNone;  // impressions
      uint32_t pages;
      if (!page_count(port, &pages)) return kSnmpErrNoSuchName;
      special_put_integer(value, static_cast<int32_t>(pages));
      return kSnmpErrNone;
    }
    case kPrtChannel: special_put_integer(value, 1); return kSnmpErrNone;  // the first interpreter
    case kPrtInterpreter: return interpreter_value(v, value, port, index);
    case kPrtConsoleDisplayBuffer: {
      char text[kControlTextSize];
      control_text(port, kCtlConsoleChars + index, text);
      special_put_text(value, text, v->max_length);
      return kSnmpErrNone;
    }
    default: return kSnmpErrNoSuchName;
  }
}

int special_epson(SnmpVariable* v, SnmpValue* value, int is_set) {
  int port = port_find_epson();
  if (port < 0) return kSnmpErrNoSuchName;
  if (v->suffix[0] == kEpsonLocalGroup) return epson_local(v, value, is_set);
  if (is_set) return kSnmpErrReadOnly;
  return epson_from_printer(v, value, port);
}

int special_host_status(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  if (v->suffix[0] != kHrDevice || v->suffix_length != 5) return kSnmpErrNoSuchName;
  int port = host_port(special_last(v));
  if (port < 0 || port >= printer_port_count()) return kSnmpErrNoSuchName;
  HostStatus s = host_status(port);
  int table = v->suffix[1], column = column_of(v);
  if (table == kHrPrinterTable && column == kHrPrinterStatus) {
    return special_put_integer(value, s.printer), kSnmpErrNone;
  }
  if (table == kHrPrinterTable && column == kHrPrinterDetectedErrorState) {
    // The second octet (missing supplies) is sent only when it has a bit
    // set, so the common states keep their one-octet answer.
    value->bytes[0] = static_cast<uint8_t>(s.error_state >> 8);
    value->bytes[1] = static_cast<uint8_t>(s.error_state);
    value->length = value->bytes[1] ? 2 : 1;
    value->type = kBerOctetString;
    return kSnmpErrNone;
  }
  if (table != kHrDeviceTable) return kSnmpErrNoSuchName;
  switch (column) {
    case kHrDeviceDescr: {
      // Maker and model as far as the printer told them: one not yet
      // identified reads empty, not a lone blank.
      char text[2 * kShortIdSize + 2];
      const char* maker = port_manufacturer(port) ? port_manufacturer(port) : "";
      const char* model = port_model(port) ? port_model(port) : "";
      snprintf(text, sizeof text, "%s%s%s", maker, *maker && *model ? " " : "", model);
      special_put_text(value, text, v->max_length);
      return kSnmpErrNone;
    }
    case kHrDeviceStatus: special_put_integer(value, s.device); return kSnmpErrNone;
    case kHrDeviceErrors: special_put_integer(value, 0); return kSnmpErrNone;
    default: return kSnmpErrNoSuchName;
  }
}

int special_prt_general(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  if (v->suffix[0] != kPrtGeneral) return kSnmpErrNoSuchName;
  switch (column_of(v)) {
    case kPrtGeneralReset: special_put_integer(value, 3); return kSnmpErrNone;
    case kPrtGeneralServicePerson:
      special_put_text(value, param_values.info_txt ? param_values.info_txt : "", v->max_length);
      return kSnmpErrNone;
    case kPrtInputDefaultIndex:
    case kPrtOutputDefaultIndex: special_put_integer(value, 1); return kSnmpErrNone;
    case kPrtGeneralSerialNumber: return edition_flags[kEditionOem] ? printer_serial(value) : kSnmpErrNoSuchName;
    case kPrtAlertCriticalEvents:
    case kPrtAlertAllEvents: {
      PrtAlertEvents e = prt_alert_events(special_last(v) - 1);  // the row's printer
      special_put_integer(value, static_cast<int32_t>(column_of(v) == kPrtAlertAllEvents ? e.all : e.critical));
      return kSnmpErrNone;
    }
    default: return kSnmpErrNoSuchName;
  }
}

// Suffix 5.1.1.c.n, or 5.4.1.5.unit.kind for the firmware table.
int special_dromsel(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (v->suffix_length < 5) return kSnmpErrNoSuchName;
  int c = v->suffix[3];
  if (is_set) {
    if (c != 29) return kSnmpErrReadOnly;
    auto* written = reinterpret_cast<char*>(value->bytes);
    // The printer keeps no more: a longer number would be cut unseen.
    if (strlen(written) > kAssetNumberMax) return kSnmpErrBadValue;
    if (snmp_set_judging()) return printer_port(0) ? kSnmpErrNone : kSnmpErrGenErr;
    PjlControlText text{written, static_cast<int>(strlen(written))};
    return printer_port(0) && port_control(0, kPjlCtlSetCassette, reinterpret_cast<intptr_t>(&text)) == 0 ? kSnmpErrNone
                                                                                                  : kSnmpErrGenErr;
  }
  switch (c) {
    case 1: special_put_text(value, port_model(0) ? port_model(0) : "", kShortIdSize); return kSnmpErrNone;
    case 5: {
      if (v->suffix_length != 6) return kSnmpErrNoSuchName;
      int kind = special_last(v);
      if (kind != 1 && kind != 2) return kSnmpErrNoSuchName;
      return answer_text(v, value, special_second_last(v) - 1, kind == 1 ? kCtlFirmwareVersion : kCtlEngineFirmware);
    }
    case 11: special_put_integer(value, memory_bytes(0) / 1024); return kSnmpErrNone;
    case 12: special_put_integer(value, memory_bytes(0) / 2 / 1024); return kSnmpErrNone;
    case 28: return answer_text(v, value, 0, kPjlCtlSerial);
    case 29: return answer_text(v, value, 0, kPjlCtlCassette);
    default: return kSnmpErrNoSuchName;
  }
}
