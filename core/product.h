// The product record that the platform publishes in /proc/product_params,
// read once before main, and the product edition flags.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kMaxPrinterPorts = 8;
constexpr size_t kProductTextMax = 128;  // characters of a text field
constexpr int kEthAddrBytes = 8;
constexpr const char* kProductParamsPath = "/proc/product_params";

struct ProductParams {
  uint32_t hw_project;
  uint32_t hw_major;
  uint32_t hw_minor;
  char product_name[kProductTextMax + 1];
  char default_name[kProductTextMax + 1];
  uint8_t ethaddr0[kEthAddrBytes];
  uint32_t network_type;
  uint32_t phy0_addr;
  uint32_t phy1_addr;
  uint32_t printer_ports;  // at most kMaxPrinterPorts
  uint32_t usb_ports;      // "U" letters in device_types
  uint32_t usb_ports_phy;
  char device_types[kProductTextMax + 1];  // one letter per printer port
  uint32_t year;
  uint32_t month;
  uint32_t serial_no;
  uint32_t creation_time;
};

// Port kinds by device_types letter.
enum PortKind : int {
  PORT_NONE = 0,
  PORT_USB = 1,       // "U"
  PORT_PARALLEL = 2,  // "C"
  PORT_SERIAL = 3,    // "S"
  PORT_SLOT = 8,      // "B" printer-slot card
  PORT_DOT4 = 9,      // "R" kernel IEEE 1284.4 node
};

// The edition flags by what they select. Flags without a name are held but
// nothing sets or reads them.
enum EditionFlag : int {
  kEditionNone = -1,
  kEditionCustomA = 0,      // not a standard edition
  kEditionLabel = 2,        // the label edition (set by the board)
  kEditionLabelOwn = 3,     // its printer is not one of the edition firm's own
  kEditionCompat = 5,       // not a standard edition
  kEditionPanel = 7,        // the printer's panel, not the device's button
  kEditionOem = 9,          // the OEM edition (set by the board)
  kEditionLabelMaker = 10,  // a label-printer maker's printer is attached
  kEditionTally = 11,       // a line-matrix label printer is attached
  kEditionCustomB = 12,     // not a standard edition
  kEditionBaseline = 13,    // one raw port, no LPD, fewer pages and rows
  kEditionFlagCount = 15,
};

extern ProductParams product_params;
extern uint8_t edition_flags[kEditionFlagCount];
extern int port_kinds[kMaxPrinterPorts];  // filled by params_init

// Clear the record and fill it from /proc/product_params (through the
// platform root); a missing file leaves it all zero.
void product_params_read(ProductParams* record);

// 1 when no edition flag of a non-standard edition is set.
int is_standard_edition();

// The serial number as shown on pages: project, year, month and number.
int product_serial_text(char* buffer, size_t size);

// "/project/major/minor/build/-/year.month/serial/hw_major.hw_minor/" into
// buffer (cut to size); returns the length of the full text.
int version_path(char* buffer, size_t size);
