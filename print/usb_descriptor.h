// USB descriptors as the device tree keeps them: the device descriptor, the
// parsed configurations with their interfaces, alternate settings and
// endpoints, and the string descriptors read so far. Every length and count
// that comes from a device is checked against the bytes actually read.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kUsbMaxConfigs = 8;
constexpr int kUsbMaxInterfaces = 32;   // per configuration
constexpr int kUsbMaxEndpoints = 32;    // per alternate setting
constexpr int kUsbMaxAlternates = 64;   // settings kept per configuration; the rest are passed over
constexpr int kUsbDeviceDescLength = 18;
constexpr int kUsbConfigHeadLength = 8;  // read before the total length is known
constexpr int kUsbConfigDescLength = 9;
constexpr int kUsbInterfaceDescLength = 9;
constexpr int kUsbEndpointDescLength = 7;
constexpr int kUsbAudioEndpointDescLength = 9;  // adds refresh and synch address
constexpr int kUsbStringMax = 255;
// A new device's strings are read by the task that scans, one control
// request each: this many at most, and for this long at most in all.
constexpr int kUsbStringReadsMax = 16;
constexpr int kUsbStringReadMs = 3000;

constexpr uint8_t kUsbDescDevice = 1;
constexpr uint8_t kUsbDescConfig = 2;
constexpr uint8_t kUsbDescString = 3;
constexpr uint8_t kUsbDescInterface = 4;
constexpr uint8_t kUsbDescEndpoint = 5;
constexpr uint8_t kUsbClassPrinter = 7;
constexpr uint8_t kUsbClassHub = 9;

struct UsbDeviceDescriptor {
  uint8_t length;
  uint8_t type;
  uint16_t bcd_usb;
  uint8_t device_class;
  uint8_t subclass;
  uint8_t protocol;
  uint8_t max_packet;
  uint16_t vendor;
  uint16_t product;
  uint16_t bcd_device;
  uint8_t manufacturer_index;
  uint8_t product_index;
  uint8_t serial_index;
  uint8_t config_count;
};

// Descriptors of unknown kinds that follow a standard one: a span of the
// configuration's raw bytes.
struct UsbExtra {
  const uint8_t* data;
  int length;
};

struct UsbEndpoint {
  uint8_t address;
  uint8_t attributes;
  uint16_t max_packet;
  uint8_t interval;
  uint8_t refresh;
  uint8_t synch_address;
  UsbExtra extra;
};

struct UsbAltSetting {
  UsbAltSetting* next;
  uint8_t number;
  uint8_t alternate;
  uint8_t declared_endpoints;  // as the descriptor says; endpoint_count is what came
  uint8_t interface_class;
  uint8_t subclass;
  uint8_t protocol;
  uint8_t string_index;
  char* string;
  UsbExtra extra;
  int endpoint_count;
  UsbEndpoint endpoints[kUsbMaxEndpoints];
};

struct UsbInterface {
  uint8_t number;
  int alternate_count;
  UsbAltSetting* alternates;  // in descriptor order
};

struct UsbConfig {
  uint8_t length;
  uint8_t type;
  uint16_t total_length;
  uint8_t declared_interfaces;
  uint8_t value;
  uint8_t string_index;
  uint8_t attributes;
  uint8_t* raw;  // the whole descriptor as read; extras point into it
  int raw_length;
  char* string;
  UsbExtra extra;
  int interface_count;
  UsbInterface interfaces[kUsbMaxInterfaces];
};

// Zeroed allocation; a failure is reported with the caller's unit and line
// (builtins, as clang 14 has no std::source_location).
void* usb_malloc(size_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE());
void usb_free(void* p);

// 0 when raw holds a device descriptor, else -1.
int usb_parse_device_descriptor(const uint8_t* raw, int length, UsbDeviceDescriptor* out);
// Parse a configuration of length bytes; on success the configuration owns
// raw (usb_malloc'd). 0, or -1 with nothing kept.
int usb_parse_config(uint8_t* raw, int length, UsbConfig* config);
void usb_config_free(UsbConfig* config);

// UTF-16LE string descriptor to 8-bit text ("?" for characters beyond
// Latin-1), cut to size - 1: the text length, or -1 when raw is no string.
int usb_string_text(const uint8_t* raw, int length, char* buf, int size);
