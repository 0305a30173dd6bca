// The USB device server: network clients list the devices in the USB port
// slots, take one, and tunnel control, bulk and interrupt transfers to it;
// the server carries them out through platform/usbfs and sends the results
// back. It runs over a transport of usb_srv_transport.h; nothing in the
// system starts it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "print/usb_tree.h"
#include "usbserver/usb_srv_transport.h"

struct UsbConnectedDevice;

constexpr int kUsbSrvPort = 9200;

// Set up the device tree and ask the transport to listen.
int usb_srv_init();
// The life of one client connection; 0.
int usb_srv_connection(UsbSrvConn* conn);
// One request from the connection: 0 or the command's result, -1 for an
// unknown command or a closed connection.
int usb_srv_receive(UsbSrvConn* conn);
// Reap the completed URBs of the device behind the channel being served.
int usb_srv_poll(UsbSrvConn* channel);
// A taken device disappeared.
void usb_srv_device_gone(UsbConnectedDevice* cd);
// The owner record of a taken device: its length (9), or 0.
int usb_srv_owner_address(UsbConnectedDevice* cd, uint8_t* out, int size);
// Ask that the device taken in slot (1..8) be dropped at the next
// keep-alive pass.
void usb_srv_drop_slot(int slot);

// Status texts: one field of a slot's device (slot index 0..7): its length,
// or -1 for no such slot or device.
enum UsbSrvPortField {
  kUsbFieldManufacturer = 1,
  kUsbFieldProduct,
  kUsbFieldSerial,
  kUsbFieldOwner,
  kUsbFieldTaken,
  kUsbFieldProductId,
  kUsbFieldVendorId,
};
int usb_srv_port_info(int slot, int field, char* buf, size_t size);
// The ports table for a web page, written through the transport's printf.
void usb_srv_html_ports(void* page);
// The device tree's slot filter: class and subclass excluded while on.
void usb_srv_device_filter_set(int device_class, int subclass, int on);
