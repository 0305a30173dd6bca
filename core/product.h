// The product record that the platform publishes in /proc/product_params,
// read once before main, and the product edition flags.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

constexpr int kMaxPrinterPorts = 8;
constexpr size_t kProductTextMax = 128;  // characters of a text field
constexpr int kEthAddrBytes = 8;
constexpr int kEditionFlagCount = 15;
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

extern ProductParams product_params;
extern uint8_t edition_flags[kEditionFlagCount];
extern int port_kinds[kMaxPrinterPorts];  // filled by params_init

// Clear the record and fill it from /proc/product_params (through the
// platform root); a missing file leaves it all zero.
void product_params_read(ProductParams* record);

// 1 when the hardware project is one of these (board-specific behaviour).
int hw_project_in(std::initializer_list<uint32_t> projects);

// 1 when none of the edition flags 0, 2, 5, 9 and 12 is set.
int is_standard_edition();

// "/project/major/minor/build/-/year.month/serial/hw_major.hw_minor/" into
// buffer (cut to size); returns the length of the full text.
int version_path(char* buffer, size_t size);
