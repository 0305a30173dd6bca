// Printer MIB lookups through the SNMP agent's link.
#include "web/mib_reader.h"

#include <cstring>

#include "core/product.h"
#include "print/mib_objects.h"
#include "print/mib_enterprises.h"
#include "print/peripheral.h"
#include "print/port.h"

// Asks printers for SNMP variables through the function pointers in mib_link, which start as null.
// Integer and octet lookups alike pass through ask, which wraps the bare sub-identifiers into an
// OBJECT IDENTIFIER value for mib_link.get. The page count and memory lookups first put the port
// into OIDs that the local agent serves. Above them, the printer functions choose the OID by maker
// and by whether the port answers SNMP.
MibLink mib_link = {};

namespace {

constexpr int kOidValueMax = 64;
constexpr unsigned char kTagOid = 6;

// prtMarkerLifeCount.1.1 and hrStorageSize.1; the device index is the byte
// at the given position.
constexpr unsigned char kPageCountOid[] = {MIB_PRINTER, MIB_PRT_MARKER_ENTRY, kPrtMarkerLifeCount, 1, 1};
constexpr int kPageCountIndexAt = 10;
constexpr unsigned char kMemoryOid[] = {MIB_HOST_RESOURCES, MIB_HR_STORAGE_ENTRY, kHrStorageSize, 1};
constexpr int kMemoryIndexAt = 10;
constexpr long kKiloByte = 1024;
// hrMemorySize.0; the Dromsel MIB's drmMemory.1 (KByte, printer 1) and its
// firmware table's drmFirmware.unit.1 (the unit is the port + 1).
constexpr unsigned char kHrMemoryOid[] = {MIB_HOST_RESOURCES, MIB_HR_MEMORY_SIZE, 0};
constexpr unsigned char kVendorMemoryOid[] = {MIB_ENTERPRISES, SNMP_DROMSEL_BYTES, 43, 5, 1, 1, 11, 1};
constexpr unsigned char kVendorFirmwareOid[] = {MIB_ENTERPRISES, SNMP_DROMSEL_BYTES, 43, 5, 4, 1, 5, 1, 1};
constexpr int kVendorFirmwareUnitAt = 12;

// Returns 0 without asking when the link is unset or the OID leaves no room for tag and length: at
// most 62 of the 64 bytes. Nine bytes of OID go out as 6, 9 and the nine bytes, 11 in all.
int ask(int port, const unsigned char* oid, int length, MibAnswer* answer) {
  if (!mib_link.get || length <= 0 || length > kOidValueMax - 2) return 0;
  unsigned char value[kOidValueMax];
  value[0] = kTagOid;
  value[1] = static_cast<unsigned char>(length);
  memcpy(value + 2, oid, static_cast<size_t>(length));
  return mib_link.get(port, value, length + 2, answer);
}

// A local OID names the port by its device index.
template <size_t N>
int get_indexed(int port, const unsigned char (&oid)[N], int index_at, long* result) {
  unsigned char copy[N];
  memcpy(copy, oid, N);
  if (mib_link.is_local_oid && mib_link.is_local_oid(copy, N)) {
    // Port 0 asks for device 1, port 1 for device 2. An OID the agent does not serve itself keeps
    // the index 1 of the table.
    copy[index_at] = static_cast<unsigned char>(port + 1);
  }
  return snmp_get_int(port, copy, N, result);
}

int maker_of(int port) { return port_maker(port); }

}  // namespace

int snmp_get_int(int port, const unsigned char* oid, int length, long* result) {
  MibAnswer answer;
  if (!ask(port, oid, length, &answer)) return 0;
  *result = answer.integer;
  return 1;
}

int snmp_get_octets(int port, const unsigned char* oid, int length, MibAnswer* answer) {
  // Cleared first, so that a get which fails without touching the answer leaves no old length
  // behind.
  answer->length = 0;
  return ask(port, oid, length, answer);
}

int mib_get_pagecount(int port, long* result) {
  return get_indexed(port, kPageCountOid, kPageCountIndexAt, result);
}

int mib_get_memory(int port, long* result) {
  if (!get_indexed(port, kMemoryOid, kMemoryIndexAt, result)) return 0;
  *result /= kKiloByte;
  return 1;
}

int mib_get_memory_vendor(int port, long* result) {
  return snmp_get_int(port, kVendorMemoryOid, sizeof kVendorMemoryOid, result);
}

bool printer_answers_snmp(int port) {
  if (port < 0 || port >= kPortCount) return false;
  // Port 0 with this device type counts as answering even when nothing is attached, so the test
  // stands before port_attached.
  if (port == 0 && product_params.device_types[0] == 'E') return true;
  if (!port_attached(port)) return false;
  if (port_has_snmp(port)) return true;
  int kind = port_kinds[port];
  if ((kind == PORT_USB || kind == PORT_PARALLEL) && port_has_pjl(port)) return true;
  return kind == PORT_DOT4;
}

int printer_memory_kbytes(int port, long* kbytes) {
  int maker = maker_of(port);
  // An HP printer that does not answer SNMP falls through to the hrStorageSize lookup at the end.
  if (maker == kMakerHp && printer_answers_snmp(port)) {
    return snmp_get_int(port, kHrMemoryOid, sizeof kHrMemoryOid, kbytes);
  }
  if (maker == kMakerDromsel) return mib_get_memory_vendor(port, kbytes);
  return mib_get_memory(port, kbytes);
}

int printer_mib_firmware(int port, char* text, int size) {
  int maker = maker_of(port);
  if (size <= 0 || (maker != kMakerDromsel && maker != kMakerUtax) || !printer_answers_snmp(port)) return 0;
  unsigned char oid[sizeof kVendorFirmwareOid];
  memcpy(oid, kVendorFirmwareOid, sizeof oid);
  oid[kVendorFirmwareUnitAt] = static_cast<unsigned char>(port + 1);
  MibAnswer a;
  a.octets = reinterpret_cast<unsigned char*>(text);
  // Holds back one byte for the NUL; the terminator below fits as long as get keeps length within
  // size.
  a.size = size - 1;
  if (!snmp_get_octets(port, oid, sizeof oid, &a) || a.length <= 0) return 0;
  text[a.length] = '\0';
  return 1;
}
