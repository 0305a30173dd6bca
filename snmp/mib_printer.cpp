// The printer groups as data: each group is a list of columns, repeated
// for printers 1..5 (and trays, interpreters or display lines within a
// printer). A column reads a small constant, a fixed text or OID, or names
// the special handler that asks the port or its printer.
#include "snmp/mib_printer.h"

#include <unistd.h>

#include <initializer_list>

#include "print/mib_objects.h"
#include "snmp/handler_slots.h"

namespace {

constexpr int kInputTrays = 4;
constexpr int kInterpreters = 6;
constexpr int kDisplayLines = 4;
constexpr int kPpmProtocols = 3;
constexpr uint16_t kTextSize = 64;
constexpr uint16_t kLongText = 255;

// set_up_constants stores i in numbers[i], so a variable that must read as a fixed small number
// just points at that element. The indexes in use are 0, 1, the printer numbers and the port rows
// 1 to 3, so the size must stay above both kMibPrinters and kPpmProtocols. The elements are
// shared: changing one changes the value of every variable that points at it.
int32_t numbers[kMibPrinters + 4];
// Placeholder storage shared by the variables made with handled(); nothing here writes it, because
// the value comes from the special handler.
uint8_t computed;
int32_t memory_kbytes;
int32_t printer_count;
int32_t port_rows;
SnmpOid device_printer_type;
SnmpOid storage_ram_type;
SnmpOid zero_oid;
char storage_descr[] = "Printer memory";
char language_en[] = "en";

// Fills one static array from the front. count is the next free slot while filling and the length
// handed to the agent at the end; ports decides which printers' variables are visible.
struct Array {
  SnmpVariable* vars;
  int capacity;
  int count = 0;
  int ports;

  // Takes the next slot, clears it and fills it; the clearing matters because suffix_length is
  // counted up from zero. A printer above ports still gets its variable, marked absent, so the
  // array has the same length whatever the number of ports. With ports 2, printer 3 is absent,
  // while printer 0, used for values that belong to no single printer, is present. A full array
  // gives null and adds nothing.
  SnmpVariable* add(std::initializer_list<int> suffix, void* storage, uint8_t type, uint8_t special, int printer) {
    if (count >= capacity) return nullptr;
    SnmpVariable* v = &vars[count++];
    *v = {};
    // Each number of the suffix is stored in one byte, so it has to lie in 0..255.
    for (int b : suffix) v->suffix[v->suffix_length++] = static_cast<uint8_t>(b);
    v->storage = storage;
    v->type = type;
    v->special = special;
    v->access = printer <= ports ? kAccessReadOnly : kAccessAbsent;
    // Four bytes cover the 32-bit numbers and the IPv4 addresses. A text that needs more than 64
    // has to raise max_length afterwards, as add_ppm_port does for the URI.
    v->max_length = type == kBerText || type == kBerOctetString ? kTextSize : 4;
    return v;
  }
  // A column of the printer's handler.
  SnmpVariable* handled(std::initializer_list<int> suffix, uint8_t type, uint8_t special, int printer) {
    return add(suffix, &computed, type, special, printer);
  }
};

// A column of a printer table and how it is read.
struct Column {
  uint8_t column;
  uint8_t type;
  uint8_t special;
};

// ---- Host Resources (.2.1.25) ---------------------------------------------

SnmpVariable host_vars[1 + kMibPrinters * 15];

// A storage row has every column of its entry: a manager reads the size in
// allocation units, and asks for the columns of a row in one request.
void add_host_printer(Array& a, int n) {
  // The calls in this function add 15 variables, the factor in the size of host_vars. A new column
  // must raise that factor, or the array is full before the last printer is done and add() drops
  // the rest.
  a.add({MIB_HR_STORAGE_ENTRY, kHrStorageIndex, n}, &numbers[n], kBerInteger, 0, n);
  a.add({MIB_HR_STORAGE_ENTRY, kHrStorageType, n}, &storage_ram_type, kBerOid, 0, n);
  a.add({MIB_HR_STORAGE_ENTRY, kHrStorageDescr, n}, storage_descr, kBerText, 0, n);
  // The unit reads as 1, so the size and used values that the handler returns for the next two
  // columns are counts of single bytes.
  a.add({MIB_HR_STORAGE_ENTRY, kHrStorageAllocationUnits, n}, &numbers[1], kBerInteger, 0, n);  // bytes
  a.handled({MIB_HR_STORAGE_ENTRY, kHrStorageSize, n}, kBerInteger, kSpecialPortControl, n);
  a.handled({MIB_HR_STORAGE_ENTRY, kHrStorageUsed, n}, kBerInteger, kSpecialPortControl, n);
  // Points at the constant 0, so this counter never moves.
  a.add({MIB_HR_STORAGE_ENTRY, kHrStorageAllocationFailures, n}, &numbers[0], kBerCounter, 0, n);
  a.add({MIB_HR_DEVICE_ENTRY, kHrDeviceIndex, n}, &numbers[n], kBerInteger, 0, n);
  a.add({MIB_HR_DEVICE_ENTRY, kHrDeviceType, n}, &device_printer_type, kBerOid, 0, n);
  a.handled({MIB_HR_DEVICE_ENTRY, kHrDeviceDescr, n}, kBerText, kSpecialHostStatus, n);
  a.add({MIB_HR_DEVICE_ENTRY, kHrDeviceID, n}, &zero_oid, kBerOid, 0, n);
  a.handled({MIB_HR_DEVICE_ENTRY, kHrDeviceStatus, n}, kBerInteger, kSpecialHostStatus, n);
  a.handled({MIB_HR_DEVICE_ENTRY, kHrDeviceErrors, n}, kBerCounter, kSpecialHostStatus, n);
  a.handled({MIB_HR_PRINTER_ENTRY, kHrPrinterStatus, n}, kBerInteger, kSpecialHostStatus, n);
  a.handled({MIB_HR_PRINTER_ENTRY, kHrPrinterDetectedErrorState, n}, kBerOctetString, kSpecialHostStatus, n);
}

// ---- Printer MIB (.2.1.43) -------------------------------------------------

constexpr int kPrinterVarsPerPrinter = 9 + 6 * kInputTrays + 7 + 2 + 1 + 9 * kInterpreters + kDisplayLines;
// One printer takes 9 + 24 + 7 + 2 + 1 + 54 + 4 = 101 variables, so five printers need 505. The
// factors 9, 6, 7 and 9 are the lengths of the column tables below, written by hand: a column
// added to a table needs its factor raised too.
SnmpVariable printer_vars[kMibPrinters * kPrinterVarsPerPrinter];

// The slot is chosen per column: the two display sizes go to the port control handler, the other
// columns to the general one.
constexpr Column kGeneralColumns[] = {
    {kPrtGeneralReset, kBerInteger, kSpecialPrtGeneral},
    {kPrtGeneralServicePerson, kBerText, kSpecialPrtGeneral},
    {kPrtInputDefaultIndex, kBerInteger, kSpecialPrtGeneral},
    {kPrtOutputDefaultIndex, kBerInteger, kSpecialPrtGeneral},
    {kPrtConsoleNumberOfDisplayLines, kBerInteger, kSpecialPortControl},
    {kPrtConsoleNumberOfDisplayChars, kBerInteger, kSpecialPortControl},
    {kPrtGeneralSerialNumber, kBerText, kSpecialPrtGeneral},
    {kPrtAlertCriticalEvents, kBerCounter, kSpecialPrtGeneral},
    {kPrtAlertAllEvents, kBerCounter, kSpecialPrtGeneral},
};
constexpr Column kInputColumns[] = {
    {kPrtInputCapacityUnit, kBerInteger, kSpecialPortControl},
    {kPrtInputMaxCapacity, kBerInteger, kSpecialPortControl},
    {kPrtInputCurrentLevel, kBerInteger, kSpecialPortControl},
    {kPrtInputName, kBerText, kSpecialPortControl},
    {kPrtInputVersion, kBerText, kSpecialPortControl},
    {kPrtInputDescription, kBerText, kSpecialPortControl},
};
constexpr Column kOutputColumns[] = {
    {kPrtOutputType, kBerInteger, kSpecialPortControl},
    {kPrtOutputCapacityUnit, kBerInteger, kSpecialPortControl},
    {kPrtOutputMaxCapacity, kBerInteger, kSpecialPortControl},
    {kPrtOutputRemainingCapacity, kBerInteger, kSpecialPortControl},
    {kPrtOutputName, kBerText, kSpecialPortControl},
    {kPrtOutputStackingOrder, kBerInteger, kSpecialPortControl},
    {kPrtOutputPageDeliveryOrientation, kBerInteger, kSpecialPortControl},
};
constexpr Column kInterpreterColumns[] = {
    {kPrtInterpreterLangFamily, kBerInteger, kSpecialPrinterMib},
    {kPrtInterpreterLangLevel, kBerText, kSpecialPrinterMib},
    {kPrtInterpreterDescription, kBerText, kSpecialPrinterMib},
    {kPrtInterpreterVersion, kBerText, kSpecialPrinterMib},
    {kPrtInterpreterFeedAddressability, kBerInteger, kSpecialPrinterMib},
    {kPrtInterpreterXFeedAddressability, kBerInteger, kSpecialPrinterMib},
    {kPrtInterpreterDefaultCharSetIn, kBerInteger, kSpecialPrinterMib},
    {kPrtInterpreterDefaultCharSetOut, kBerInteger, kSpecialPrinterMib},
    {kPrtInterpreterTwoWay, kBerInteger, kSpecialPrinterMib},
};

// Adds everything of printer d before the next printer starts, while OID order compares the column
// before the printer. The array therefore stays out of order until snmp_init_mib sorts it.
void add_printer(Array& a, int d) {
  for (const Column& c : kGeneralColumns) a.handled({MIB_PRT_GENERAL_ENTRY, c.column, d}, c.type, c.special, d);
  for (const Column& c : kInputColumns) {
    // The suffix ends in column, printer, tray, so tray 3 of printer 2 ends in 2.3. Four trays are
    // laid out for a printer without asking it, since the array is built once at set-up.
    for (int k = 1; k <= kInputTrays; ++k) a.handled({MIB_PRT_INPUT_ENTRY, c.column, d, k}, c.type, c.special, d);
  }
  // A printer has one output row, hence the fixed last index 1.
  for (const Column& c : kOutputColumns) a.handled({MIB_PRT_OUTPUT_ENTRY, c.column, d, 1}, c.type, c.special, d);
  a.handled({MIB_PRT_MARKER_ENTRY, kPrtMarkerCounterUnit, d, 1}, kBerInteger, kSpecialPrinterMib, d);
  a.handled({MIB_PRT_MARKER_ENTRY, kPrtMarkerLifeCount, d, 1}, kBerCounter, kSpecialPrinterMib, d);
  a.handled({MIB_PRT_CHANNEL_ENTRY, kPrtChannelCurrentJobCntlLangIndex, d, 1}, kBerInteger, kSpecialPrinterMib, d);
  for (const Column& c : kInterpreterColumns) {
    for (int k = 1; k <= kInterpreters; ++k) {
      a.handled({MIB_PRT_INTERPRETER_ENTRY, c.column, d, k}, c.type, c.special, d);
    }
  }
  for (int k = 1; k <= kDisplayLines; ++k) {
    a.handled({MIB_PRT_CONSOLE_DISPLAY_BUFFER_ENTRY, kPrtConsoleDisplayBufferText, d, k}, kBerText,
              kSpecialPrinterMib, d);
  }
}

// ---- Port monitor MIB (.4.1.2699.1.2.1) ------------------------------------

SnmpVariable ppm_general[3];
// The factors 7 here and 8 below are the variables that add_ppm_printer adds per printer and
// add_ppm_port per port row: 5 * 7 = 35 and 5 * 3 * 8 = 120.
SnmpVariable ppm_printers[kMibPrinters * 7];
SnmpVariable ppm_ports[kMibPrinters * kPpmProtocols * 8];

struct PpmProtocol {
  PpmService service;
  char name[8];
  int32_t type;  // the channel type
  int32_t port;  // 0: the raw port of the printer's logical printer
};
// Port row i uses entry i - 1, so 1 is lpr, 2 is ipp and 3 is raw; reordering the entries
// renumbers the rows. Variables point straight at the fields, and the rows of all printers share
// them.
PpmProtocol ppm_protocols[kPpmProtocols] = {
    {{"lpr://", "/lp", false}, "lpr", 8, 515},
    {{"http://", "/ipp/lp", false}, "ipp", 44, 631},
    {{"socket://", "", true}, "raw", 11, 0},
};
// SNMP truth values are 1 for true and 2 for false, so a C++ bool cannot serve as the storage.
int32_t ppm_false = 2;
int32_t ppm_true = 1;
int32_t ppm_ports_per_printer = kPpmProtocols;

// The port monitor's Unsigned32 objects travel as Gauge: version 1 has no
// other unsigned number.
void add_ppm_printer(Array& a, int p) {
  a.handled({MIB_PPM_PRINTER_ENTRY, kPpmPrinterName, p}, kBerText, kSpecialPpmPrinter, p);
  a.handled({MIB_PPM_PRINTER_ENTRY, kPpmPrinterIEEE1284DeviceId, p}, kBerText, kSpecialPpmPrinter, p);
  a.add({MIB_PPM_PRINTER_ENTRY, kPpmPrinterNumberOfPorts, p}, &ppm_ports_per_printer, kBerGauge, 0, p);
  // Here the 1 in ppm_true is an index, not a truth value: it names port row 1, the lpr entry.
  a.add({MIB_PPM_PRINTER_ENTRY, kPpmPrinterPreferredPortIndex, p}, &ppm_true, kBerGauge, 0, p);
  a.add({MIB_PPM_PRINTER_ENTRY, kPpmPrinterHrDeviceIndex, p}, &numbers[p], kBerInteger, 0, p);
  a.handled({MIB_PPM_PRINTER_ENTRY, kPpmPrinterSnmpCommunityName, p}, kBerText, kSpecialPpmPrinter, p);
  a.add({MIB_PPM_PRINTER_ENTRY, kPpmPrinterSnmpQueryEnabled, p}, &ppm_true, kBerInteger, 0, p);
}

void add_ppm_port(Array& a, int p, int i) {
  PpmProtocol& pr = ppm_protocols[i - 1];
  a.handled({MIB_PPM_PORT_ENTRY, kPpmPortEnabled, p, i}, kBerInteger, kSpecialPpmPort, p);
  a.add({MIB_PPM_PORT_ENTRY, kPpmPortName, p, i}, pr.name, kBerText, 0, p);
  SnmpVariable* uri = a.add({MIB_PPM_PORT_ENTRY, kPpmPortServiceNameOrURI, p, i}, &pr.service, kBerText,
                            kSpecialPpmPort, p);
  if (uri) uri->max_length = kLongText;
  a.add({MIB_PPM_PORT_ENTRY, kPpmPortProtocolType, p, i}, &pr.type, kBerInteger, 0, p);
  // For lpr and ipp one port number holds for all printers, so 515 and 631 are served from the
  // table. The raw port depends on the printer and is left to the handler. Either branch adds
  // exactly one variable, which keeps the count per row at 8.
  if (pr.port) {
    a.add({MIB_PPM_PORT_ENTRY, kPpmPortProtocolTargetPort, p, i}, &pr.port, kBerGauge, 0, p);
  } else {
    a.handled({MIB_PPM_PORT_ENTRY, kPpmPortProtocolTargetPort, p, i}, kBerGauge, kSpecialPpmPort, p);
  }
  a.add({MIB_PPM_PORT_ENTRY, kPpmPortProtocolAltSourceEnabled, p, i}, &ppm_false, kBerInteger, 0, p);
  a.add({MIB_PPM_PORT_ENTRY, kPpmPortPrtChannelIndex, p, i}, &numbers[i], kBerGauge, 0, p);
  a.add({MIB_PPM_PORT_ENTRY, kPpmPortLprByteCountEnabled, p, i}, &ppm_false, kBerInteger, 0, p);
}

// ---- Dromsel and EPSON printer values ----------------------------------------

SnmpVariable dromsel_vars[7];
SnmpVariable epson1_vars[3];
SnmpVariable epson2_vars[5];
// Two IPv4 addresses of four bytes each, the length that add() sets for this type.
uint8_t epson_addresses[2][4];
int32_t epson_number;

// Fills the constants that variables point at. Only mib_host_vars calls it, yet the port monitor
// variables use numbers as well, so that builder must have run before they are read. The builders
// store addresses, so their own order does not matter.
void set_up_constants() {
  for (int i = 0; i < static_cast<int>(sizeof numbers / sizeof numbers[0]); ++i) numbers[i] = i;
  static constexpr uint8_t kPrinterType[] = {MIB_HR_DEVICE_PRINTER};
  device_printer_type.type = kBerOid;
  device_printer_type.length = sizeof kPrinterType;
  for (size_t i = 0; i < sizeof kPrinterType; ++i) device_printer_type.content[i] = kPrinterType[i];
  static constexpr uint8_t kRamType[] = {MIB_HR_STORAGE_RAM};
  storage_ram_type.type = kBerOid;
  storage_ram_type.length = sizeof kRamType;
  for (size_t i = 0; i < sizeof kRamType; ++i) storage_ram_type.content[i] = kRamType[i];
  zero_oid.type = kBerOid;
  // BER packs the first two numbers of an OID into one byte, 40 * 0 + 0 = 0, so 0.0 has length 1.
  zero_oid.length = 1;
  zero_oid.content[0] = 0;  // 0.0
  long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  // Dividing before multiplying keeps the product in kilobytes, so it does not overflow a 32-bit
  // long as a byte total could: 65536 pages of 4096 bytes give 64 * 4096 = 262144. The division
  // drops a remainder of up to 1023 pages. sysconf returns -1 on failure, which ends as 0.
  memory_kbytes = pages > 0 && page_size > 0 ? static_cast<int32_t>(pages / 1024 * page_size) : 0;
}

// Taking the array by reference makes the compiler supply N, so the capacity cannot differ from
// the real size. count starts at 0, so calling a builder again refills the same array from the
// front.
template <int N>
Array array_of(SnmpVariable (&vars)[N], int ports) {
  return Array{vars, N, 0, ports};
}

}  // namespace

SnmpVariable* mib_host_vars(int ports, int* count) {
  set_up_constants();
  Array a = array_of(host_vars, ports);
  // Passed as printer 0, so the memory size is visible whatever the number of ports.
  a.add({MIB_HR_MEMORY_SIZE, 0}, &memory_kbytes, kBerInteger, 0, 0);
  for (int n = 1; n <= kMibPrinters; ++n) add_host_printer(a, n);
  *count = a.count;
  return host_vars;
}

SnmpVariable* mib_printer_vars(int ports, int* count) {
  Array a = array_of(printer_vars, ports);
  for (int d = 1; d <= kMibPrinters; ++d) add_printer(a, d);
  *count = a.count;
  return printer_vars;
}

SnmpVariable* mib_ppm_general_vars(int ports, int* count) {
  // Ports above kMibPrinters have no variables, so the totals are capped to agree with the rows
  // that are not absent: 2 ports give 2 printers and 6 port rows, 8 ports give 5 and 15.
  printer_count = ports < kMibPrinters ? ports : kMibPrinters;
  port_rows = printer_count * kPpmProtocols;
  Array a = array_of(ppm_general, ports);
  a.add({kPpmGeneralNaturalLanguage, 0}, language_en, kBerText, 0, 0);
  a.add({kPpmGeneralNumberOfPrinters, 0}, &printer_count, kBerGauge, 0, 0);
  a.add({kPpmGeneralNumberOfPorts, 0}, &port_rows, kBerGauge, 0, 0);
  *count = a.count;
  return ppm_general;
}

SnmpVariable* mib_ppm_printer_vars(int ports, int* count) {
  Array a = array_of(ppm_printers, ports);
  for (int p = 1; p <= kMibPrinters; ++p) add_ppm_printer(a, p);
  *count = a.count;
  return ppm_printers;
}

SnmpVariable* mib_ppm_port_vars(int ports, int* count) {
  Array a = array_of(ppm_ports, ports);
  for (int p = 1; p <= kMibPrinters; ++p) {
    for (int i = 1; i <= kPpmProtocols; ++i) add_ppm_port(a, p, i);
  }
  *count = a.count;
  return ppm_ports;
}

// Printer 1's identity texts, memory and asset number (.43.5...).
SnmpVariable* mib_dromsel_vars(int* count) {
  // ports is fixed at 1 because the variables all belong to printer 1, so none of them is marked
  // absent.
  Array a = array_of(dromsel_vars, 1);
  a.handled({5, 1, 1, 1, 1}, kBerText, kSpecialDromsel, 1);
  a.handled({5, 1, 1, 11, 1}, kBerInteger, kSpecialDromsel, 1);
  a.handled({5, 1, 1, 12, 1}, kBerInteger, kSpecialDromsel, 1);
  a.handled({5, 1, 1, 28, 1}, kBerText, kSpecialDromsel, 1);
  // add() makes a variable read-only, so the writable one is opened here. Using the result without
  // a null test relies on dromsel_vars having room for all seven variables.
  a.handled({5, 1, 1, 29, 1}, kBerText, kSpecialDromsel, 1)->access = kAccessReadWrite;
  a.handled({5, 4, 1, 5, 1, 1}, kBerText, kSpecialDromsel, 1);
  a.handled({5, 4, 1, 5, 1, 2}, kBerText, kSpecialDromsel, 1);
  *count = a.count;
  return dromsel_vars;
}

// The EPSON values held here (3.1.2.7-9.0), read-write.
SnmpVariable* mib_epson1_vars(int* count) {
  Array a = array_of(epson1_vars, 1);
  // Unlike the handled() variables, these have both real storage and a special slot: the value is
  // held here while requests are directed to the EPSON handler.
  a.add({3, 1, 2, 7, 0}, epson_addresses[0], kBerIpAddress, kSpecialEpson, 1)->access = kAccessReadWrite;
  a.add({3, 1, 2, 8, 0}, epson_addresses[1], kBerIpAddress, kSpecialEpson, 1)->access = kAccessReadWrite;
  a.add({3, 1, 2, 9, 0}, &epson_number, kBerInteger, kSpecialEpson, 1)->access = kAccessReadWrite;
  *count = a.count;
  return epson1_vars;
}

// The EPSON printer's own identity texts, asked of it.
SnmpVariable* mib_epson2_vars(int* count) {
  Array a = array_of(epson2_vars, 1);
  // Four texts that differ in the fourth number, and the one after the loop, fill the five places
  // of epson2_vars.
  for (int k = 1; k <= 4; ++k) a.handled({1, 1, 1, k, 1}, kBerText, kSpecialEpson, 1);
  a.handled({2, 1, 1, 2, 1, 1}, kBerText, kSpecialEpson, 1);
  *count = a.count;
  return epson2_vars;
}
