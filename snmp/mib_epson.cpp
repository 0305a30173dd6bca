// The EPSON printer MIB emulation: each row is an OID prefix and the
// handler that answers it from the port's control items.
#include "snmp/mib_epson.h"

#include <cstring>
#include <initializer_list>

#include "print/mib_objects.h"
#include "print/port.h"
#include "snmp/ber.h"

namespace {

constexpr int kAnswered = 0;
constexpr int kNoSuchName = 2;

// Seven content bytes in BER form: 0x2B packs 1.3 as 40 * 1 + 3, and 0x89 0x60 is one
// sub-identifier in base 128, 9 * 128 + 96 = 1248.
#define EPSON_MIB 0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x60

// The 12 bytes of an encoded EPSON-MIB printer OID; also the model prefix
// of ports without a slot card mode.
const uint8_t kEpsonPrinterOid[] = {0x06, 0x0B, EPSON_MIB, 0x01, 0x02, 0x01};
// Both count encoded bytes of a prtAlertTable request: nine for the table entry, so the column is
// at offset 9, then one each for the two indexes, 12 in total.
constexpr int kAlertColumnAt = 9;
constexpr int kAlertOidLength = 12;

// Lives only for one handler call; oid and value stay the caller's.
struct Request {
  const SnmpOid* oid;
  int prefix;  // content bytes of the matched row
  SnmpValue* value;
  int port;
};

int put_integer(SnmpValue* v, int32_t n) {
  v->type = kBerInteger;
  v->length = 4;
  v->integer = n;
  return kAnswered;
}

// Longer data is cut to kSnmpValueMax without an error, so a long text still counts as answered.
int put_bytes(SnmpValue* v, uint8_t type, const void* data, size_t n) {
  if (n > kSnmpValueMax) n = kSnmpValueMax;
  v->type = type;
  v->length = static_cast<int16_t>(n);
  memcpy(v->bytes, data, n);
  return kAnswered;
}

int put_text(SnmpValue* v, const char* text) { return put_bytes(v, kBerOctetString, text, strlen(text)); }

// The control call writes through the pointer passed as its integer argument; a negative result
// means failure, and callers then use a fallback or refuse the name.
int item_number(const Request& r, int item, int32_t* out) {
  return port_control(r.port, item, reinterpret_cast<intptr_t>(out));
}

bool status_word(const Request& r, EpsonStatusWord* out) {
  uint32_t word = 0;
  if (port_control(r.port, kCtlEpsonStatusWord, reinterpret_cast<intptr_t>(&word)) < 0) return false;
  *out = epson_status_word_split(word);
  return true;
}

// The sub-identifier behind the matched prefix (the tray), 0 when none.
int index_behind(const Request& r) { return r.oid->length > r.prefix ? r.oid->content[r.prefix] : 0; }

// State 0 counts as stopped unless er is 1; state 5 does so whatever er holds.
bool stopped(const EpsonStatusWord& s) { return s.st == 5 || (s.st == 0 && s.er != 1); }

int device_id(const Request& r) { return put_text(r.value, port_device_id(r.port)); }
int model(const Request& r) { return put_text(r.value, port_model(r.port)); }

// A text item into text (kEpsonItemTextSize bytes): false when it fails.
bool item_text(const Request& r, int item, char* text) {
  PjlControlText out{text, kEpsonItemTextSize};
  if (port_control(r.port, item, reinterpret_cast<intptr_t>(&out)) < 0) return false;
  // Ends the text inside the buffer even if the control filled it, because callers go on to use
  // string functions.
  text[kEpsonItemTextSize - 1] = '\0';
  return true;
}

int status_text(const Request& r) {
  char text[kEpsonStatusTextSize];
  int n = port_vendor_status(r.port, text);
  if (n < 0) return kNoSuchName;
  return put_bytes(r.value, kBerOctetString, text, static_cast<size_t>(n));
}

int firmware(const Request& r) {
  char text[kEpsonItemTextSize] = {};
  if (!item_text(r, kCtlFirmwareVersion, text)) return kNoSuchName;
  // At most six characters are answered, fewer if the text ends earlier.
  return put_bytes(r.value, kBerOctetString, text, strnlen(text, 6));
}

// Trays count from 1; item 109 itself is no tray's name.
int input_type(const Request& r) {
  char text[kEpsonItemTextSize] = {};
  int tray = index_behind(r);
  if (tray < 1 || !item_text(r, kCtlTrayName + tray, text)) return kNoSuchName;
  static const struct {
    const char* start;
    int32_t type;
  } kTrayTypes[] = {{"Tra", 7}, {"She", 3}, {"Man", 5}};
  // Only the first three letters decide, case included. The numbers are prtInputType values: 7
  // continuous fan-fold, 3 removable tray, 5 manual feed; other names get 1, other.
  for (const auto& t : kTrayTypes)
    if (strncmp(text, t.start, 3) == 0) return put_integer(r.value, t.type);
  return put_integer(r.value, 1);
}

int input_capacity(const Request& r) {
  int32_t capacity = 0;
  int tray = index_behind(r);
  if (tray < 1 || item_number(r, kCtlTrayCapacity + tray, &capacity) < 0) return kNoSuchName;
  return put_integer(r.value, capacity);
}

// prtMarkerCounterUnit values: 7 is impressions, 6 is lines.
int counter_unit(const Request& r) { return put_integer(r.value, port_counts_pages(r.port) == 1 ? 7 : 6); }

int job_language(const Request& r) {
  int32_t index = 0;
  // A failed read is still answered, with index 5, instead of refusing the name.
  return put_integer(r.value, item_number(r, kCtlJobLanguageIndex, &index) < 0 ? 5 : index);
}

int device_status(const Request& r) {
  EpsonStatusWord s;
  if (!status_word(r, &s)) return put_integer(r.value, 0);
  if (stopped(s)) return put_integer(r.value, 5);
  // hrDeviceStatus values: 2 running, 3 warning, and 5 down above. Both warning bytes at 255 stand
  // for no warning.
  return put_integer(r.value, s.wr_first == 255 && s.wr_second == 255 ? 2 : 3);
}

// hrPrinterStatus values: 1 other, 3 idle, 4 printing. With st 0, er decides: er 1 gives 4, while
// er 4 gives 1.
int printer_status(const Request& r) {
  EpsonStatusWord s;
  if (!status_word(r, &s)) return put_integer(r.value, 1);
  if (s.st == 4) return put_integer(r.value, 3);
  if (s.st == 5) return put_integer(r.value, 1);
  return put_integer(r.value, s.st != 0 || s.er == 1 ? 4 : 1);
}

// One octet of hrPrinterDetectedErrorState, whose bit 0 is the highest: 0x80 low paper, 0x40 no
// paper, 0x08 door open, 0x04 jammed, 0x02 offline. Conditions add up: st 0 with er 6 gives 0x02 +
// 0x40 = 0x42. An unreadable status answers a zero octet.
int detected_errors(const Request& r) {
  EpsonStatusWord s;
  uint8_t bits = 0;
  if (status_word(r, &s)) {
    if (stopped(s)) bits |= 0x02;
    if (s.er == 4) bits |= 0x04;
    if (s.er == 2) bits |= 0x08;
    if (s.er == 6) bits |= 0x40;
    if (s.wr_first == 0 && s.wr_second == 1) bits |= 0x80;
  }
  return put_bytes(r.value, kBerOctetString, &bits, 1);
}

// Builds the 12 fixed bytes, one length byte, then a prefix chosen by the slot mode and the model
// name. A failed mode read counts as mode 0, which takes the OID bytes as prefix.
int device_oid(const Request& r) {
  int32_t mode = 0;
  if (item_number(r, kCtlSlotMode, &mode) < 0) mode = 0;
  uint8_t out[kSnmpValueMax];
  memcpy(out, kEpsonPrinterOid, sizeof kEpsonPrinterOid);
  // Leaves a gap of one byte for the length, which is known only after the appends.
  size_t at = sizeof kEpsonPrinterOid + 1;
  auto append = [&](const void* data, size_t n) {
    // Clips each piece to the room left, so a long model name is shortened and cannot run past
    // out.
    if (n > sizeof out - at) n = sizeof out - at;
    memcpy(out + at, data, n);
    at += n;
  };
  const char* prefix = mode == 1 ? "EmulatePrinter" : mode == 2 || mode == 3 ? "Emulate" : nullptr;
  if (prefix) append(prefix, strlen(prefix));
  else append(kEpsonPrinterOid, sizeof kEpsonPrinterOid);
  append(port_model(r.port), strlen(port_model(r.port)));
  // Counts only what follows the length byte: "EmulatePrinter" (14) and a model of 6 characters
  // end at 33, and 33 - 12 - 1 = 20.
  size_t n = at - sizeof kEpsonPrinterOid - 1;
  out[sizeof kEpsonPrinterOid] = static_cast<uint8_t>(n > 0xFF ? 0xFF : n);
  return put_bytes(r.value, kBerOid, out, at);
}

int interpreter_other(const Request& r) { return put_text(r.value, "other"); }

int alert_column(const Request& r) {
  // The table row matches on the entry prefix alone, so the length is checked here before the
  // column byte is read. The two index bytes behind the column are not compared.
  if (r.oid->length != kAlertOidLength) return kNoSuchName;
  EpsonStatusWord s;
  if (!status_word(r, &s)) return kNoSuchName;
  // The warning bytes are joined with wr_first as the high one: 0 and 1 give 1, 255 and 255 give
  // 65535.
  const EpsonAlert& a = kEpsonAlerts[epson_alert_row(s.st, s.er, s.wr_second + 256 * s.wr_first)];
  switch (r.oid->content[kAlertColumnAt]) {
    case 2: return put_integer(r.value, a.severity);
    case 3: return put_integer(r.value, a.training);
    case 4: return put_integer(r.value, 1);
    case 5: return put_integer(r.value, -1);
    case 6: return put_integer(r.value, -2);
    case 7: return put_integer(r.value, a.code);
    case 8: return put_text(r.value, a.description);
    default: return put_integer(r.value, 0);
  }
}

// Bounds the longest prefix; the firmware row, 7 + 9 bytes, uses all 16.
constexpr int kPrefixMax = 16;
struct EmulatedObject {
  uint8_t length;
  uint8_t prefix[kPrefixMax];
  int (*answer)(const Request& r);
};
// Takes the length from the listed bytes themselves, so it cannot disagree with the prefix, even
// where a macro expands to several of them.
#define OBJECT(answer, ...) \
  {static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}, answer}

// Compared in this order; a request matches a row that begins it.
const EmulatedObject kObjects[] = {
    OBJECT(device_id, EPSON_MIB, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01),
    OBJECT(model, EPSON_MIB, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01, 0x02, 0x01),
    OBJECT(model, EPSON_MIB, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01, 0x03, 0x01),
    OBJECT(status_text, EPSON_MIB, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01, 0x04, 0x01),
    OBJECT(firmware, EPSON_MIB, 0x01, 0x02, 0x02, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01),
    OBJECT(input_type, MIB_PRINTER, MIB_PRT_INPUT_ENTRY, kPrtInputType, 1),
    OBJECT(input_capacity, MIB_PRINTER, MIB_PRT_INPUT_ENTRY, kPrtInputMaxCapacity, 1),
    OBJECT(counter_unit, MIB_PRINTER, MIB_PRT_MARKER_ENTRY, kPrtMarkerCounterUnit, 1, 1),
    OBJECT(job_language, MIB_PRINTER, MIB_PRT_CHANNEL_ENTRY, kPrtChannelCurrentJobCntlLangIndex, 1, 1),
    OBJECT(device_status, MIB_HOST_RESOURCES, MIB_HR_DEVICE_ENTRY, kHrDeviceStatus, 1),
    OBJECT(printer_status, MIB_HOST_RESOURCES, MIB_HR_PRINTER_ENTRY, kHrPrinterStatus, 1),
    OBJECT(detected_errors, MIB_HOST_RESOURCES, MIB_HR_PRINTER_ENTRY, kHrPrinterDetectedErrorState, 1),
    OBJECT(device_oid, MIB_HOST_RESOURCES, MIB_HR_DEVICE_ENTRY, kHrDeviceID, 1),
    OBJECT(interpreter_other, MIB_PRINTER, MIB_PRT_INTERPRETER_ENTRY, kPrtInterpreterDescription, 1, 6),
    OBJECT(alert_column, MIB_PRINTER, MIB_PRT_ALERT_ENTRY),
};

}  // namespace

int printer_mib_emulate(SnmpOid* oid, SnmpValue* value, int port) {
  if (!oid || !value || port < 0 || port >= kPortCount) return kNoSuchName;
  for (const EmulatedObject& row : kObjects) {
    // The length test comes first, so memcmp does not compare bytes beyond the request's OID.
    if (oid->length < row.length || memcmp(oid->content, row.prefix, row.length) != 0) continue;
    // The first matching row settles the request, even if its handler refuses. Passing row.length
    // lets handlers find what follows the prefix: the input_type prefix followed by 2 asks for
    // tray 2.
    return row.answer({oid, row.length, value, port});
  }
  return kNoSuchName;
}
