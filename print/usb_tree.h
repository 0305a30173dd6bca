// The USB device tree: the devices found under usbfs, bus by bus, with
// their parsed descriptors and strings, mapped to the eight USB port slots
// (the device's physical USB sockets) by the hub port they hang on, and kept
// with a reference count and an exclusive-use flag.
//
// The tree is shared by the main thread's tasks and the USB server's
// threads (which is why it is declared here, beside the port interface, and
// built in print/ports/): lookups run under usb_tree_lock, and no lock is held across a
// task wait.
#pragma once
#include <cstddef>
#include <cstdint>

#include "print/usb_descriptor.h"

constexpr int kUsbSlots = 8;
constexpr size_t kUsbPathMax = 64;

// UsbDevice::flags
constexpr uint32_t kUsbPresent = 0x2;      // seen in the last scan
constexpr uint32_t kUsbPrinterPort = 0x4;  // a USB printer port attached to it
constexpr uint32_t kUsbSlotDecided = 0x10;

struct UsbBus;
struct UsbDevice;

// One raw string descriptor as the device sent it.
struct UsbStringEntry {
  UsbStringEntry* next;
  uint16_t language;
  uint8_t index;
  int length;
  uint8_t data[kUsbStringMax];
};

using UsbDisconnectFn = void (*)(UsbDevice* device, void* arg);
// Who holds the device through the USB server: writes the owner record into
// out and answers its length, 0 when there is none.
using UsbOwnerFn = int (*)(UsbDevice* device, void* arg, uint8_t* out, int size);
// Answers the USB server's descriptor request for a device a printer port
// holds: bytes written into out.
using UsbDescriptorHook = int (*)(UsbDevice* device, uint8_t* out, int size);

struct UsbDevice {
  char path[kUsbPathMax];  // "<usbfs>/<bus>/<node>", a platform path
  int devnum;
  uint16_t language;
  bool language_known;
  int fd;  // open node, -1 when closed
  uint32_t flags;
  UsbDevice* next;
  UsbBus* bus;
  char* manufacturer;
  char* product;
  char* serial;
  int config_count;
  int active_config;
  int claimed_interface;
  int alternate;
  UsbDeviceDescriptor descriptor;
  UsbConfig* configs[kUsbMaxConfigs];
  int exclusive;
  int refs;
  int slot;  // 0..7, -1 none
  UsbStringEntry* strings;
  int ms_os_descriptor;
  UsbDescriptorHook descriptor_hook;
  UsbDisconnectFn disconnect;
  UsbOwnerFn owner;      // set while the USB server holds the device
  void* disconnect_arg;  // the argument of both callbacks
};

// A root-hub port's place in the slot table: base slot (negative: none), and
// when add_hub_port is positive, the port index on the first-level hub
// behind it is added.
struct UsbRootPort {
  int8_t base_slot;
  int8_t add_hub_port;
};

constexpr int kUsbMapBuses = 3;
constexpr int kUsbMapRootPorts = 3;

struct UsbPortMap {
  UsbRootPort buses[kUsbMapBuses][kUsbMapRootPorts];
};

struct UsbBus {
  char name[kUsbPathMax];
  char usbfs[kUsbPathMax];
  int index;                  // bus number - 1
  const UsbRootPort* ports;   // the map's row for this bus, null: no slots
  UsbBus* next;
  UsbDevice* devices;
};

// The port map of a product: by hardware project and hardware version, null
// when the product maps no devices to slots.
const UsbPortMap* usb_port_map_for(unsigned hw_project, unsigned hw_version);

// Find usbfs and build the bus list once, with the given port map: 0, or -1
// (nothing to scan yet; a later call tries again).
int usb_init(const UsbPortMap* map);
// Scan every bus: the number of new devices, -1 when a bus directory cannot
// be read.
int usb_rescan();
// 1 takes the tree lock, 0 gives it back.
void usb_tree_lock(int lock);
// mode > 0 claims exclusive use (1 when it was free, else 0), < 0 gives it
// up, 0 asks; the result is the flag.
int usb_dev_claim(int mode, UsbDevice* device);
// mode > 0 adds a reference to a device that still has one, < 0 drops one,
// 0 asks; the result is the count.
int usb_dev_ref(int mode, UsbDevice* device);
// The device with that number on that bus, with a reference added; null.
UsbDevice* usb_dev_find(int devnum, int bus_index);
// The device holding a slot, with a reference added; null.
UsbDevice* usb_slot_device(int slot);
// The highest printer protocol <= highest that some interface offers, -1.
int usb_printer_interface(const UsbDevice* device, int highest);
// The alternate setting (and its configuration) that offers the printer
// protocol, or null.
const UsbAltSetting* usb_printer_altsetting(const UsbDevice* device, int protocol,
                                            const UsbConfig** config);
// Read string descriptor index through the device's open node: the text
// length, or -1. The raw reply goes into the device's string cache.
int usb_get_string(UsbDevice* device, int index, char* buf, int size);
// Copy a cached raw string descriptor: the bytes copied, -1 when not cached.
int usb_string_cached(const UsbDevice* device, uint16_t language, int index, uint8_t* buf,
                      int size);
// Device filter for slot mapping: with mode 2 a device whose class and
// subclass (or one of its interfaces') match gets no slot; other modes
// filter nothing. Applies to devices found from then on.
constexpr int kUsbFilterExclude = 2;
void usb_device_filter_set(int device_class, int subclass, int mode);
// Free every device and bus (shutdown); usb_init may build the tree again.
void usb_tree_free();

// Between the tree's two units: read and parse the descriptors and strings
// of a new device through its open node (0, or -1 when it cannot be
// identified), and free what that read.
int usb_read_descriptors(UsbDevice* device);
void usb_free_descriptors(UsbDevice* device);

// Optional hooks another component may supply: a device got a slot, or a
// device with a slot went away.
extern "C" {
void infoAttached(int slot, const char* manufacturer, const char* product, const char* serial)
    __attribute__((weak));
void infoDetached(int slot, const char* manufacturer, const char* product, const char* serial)
    __attribute__((weak));
}
