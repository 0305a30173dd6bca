// What a USB device tells about itself: its device and configuration
// descriptors, string descriptors and the IEEE 1284 device ID text. The
// first byte picks the decoder.
#include <cstdlib>
#include <cstring>

#include "core/product.h"
#include "harness.h"
#include "print/usb_descriptor.h"

namespace {

void parse_config(const uint8_t* data, size_t size) {
  // The configuration owns its raw bytes, as the tree gives them.
  auto* raw = static_cast<uint8_t*>(usb_malloc(size ? size : 1));
  if (!raw) return;
  memcpy(raw, data, size);
  UsbConfig config;
  if (usb_parse_config(raw, static_cast<int>(size), &config) < 0) {
    usb_free(raw);
    return;
  }
  usb_config_free(&config);
}

void device_id(const uint8_t* data, size_t size) {
  TestPort* port = fuzz_port();
  std::string text(reinterpret_cast<const char*>(data), size);
  port->set_device_id(text.c_str());
  port->scan_device_id();
  int length = 0;
  for (int i = 0; port->command_set_item(i, &length); ++i) {
  }
  port->serial_number();
  memset(edition_flags, 0, sizeof edition_flags);  // the maker's flags stay with this input
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1 || size > 0xFFFF) return 0;
  int which = data[0] % 4;
  ++data;
  --size;
  int length = static_cast<int>(size);
  if (which == 0) {
    UsbDeviceDescriptor d;
    usb_parse_device_descriptor(data, length, &d);
  } else if (which == 1) {
    parse_config(data, size);
  } else if (which == 2) {
    char text[kUsbStringMax + 1];
    int text_size = size ? 1 + data[size - 1] % kUsbStringMax : 1;  // cuts too
    usb_string_text(data, length, text, text_size);
  } else {
    device_id(data, size);
  }
  return 0;
}
