// The USB server's wire format: request and reply headers, the fixed
// request payloads, the device-list filter block and the records the
// server writes. All words are big-endian. Every decoder takes the bytes
// it has and checks their length before it reads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "print/usb_descriptor.h"

constexpr size_t kUsbSrvHeaderSize = 16;
constexpr size_t kUsbSrvReplySize = 24;
constexpr uint32_t kUsbSrvReplyCode = 0x1000;  // + command
constexpr uint32_t kUsbSrvUrbDone = 0x1008;
constexpr uint32_t kUsbSrvDeviceGone = 17;
constexpr uint32_t kUsbSrvDeviceDropped = 19;

// Reply status
constexpr uint32_t kUsbSrvOk = 0;
constexpr uint32_t kUsbSrvPending = 1;
constexpr uint32_t kUsbSrvCancelled = 2;
constexpr uint32_t kUsbSrvError = 3;
constexpr uint32_t kUsbSrvRefused = 5;

// Reply error numbers beyond plain errno values
constexpr uint32_t kUsbSrvNoMemory = 0x0C;
constexpr uint32_t kUsbSrvNoDevice = 0x13;
constexpr uint32_t kUsbSrvBadRequest = 0x47;
constexpr uint32_t kUsbSrvEncrypted = 0x0D;
constexpr uint32_t kUsbSrvIdentity = 0x0E;
constexpr uint32_t kUsbSrvUrbCancelled = 0x20;

struct UsbSrvHeader {
  uint32_t handle;
  uint32_t command;
  uint32_t tag;
  uint32_t length;
};

struct UsbSrvReply {
  uint32_t handle;
  uint32_t code;
  uint32_t tag;
  uint32_t length;
  uint32_t status;
  uint32_t error;
};

// The 12 fixed bytes of a transfer request (command 8).
constexpr size_t kUsbSrvTransferSize = 12;
struct UsbSrvTransfer {
  uint8_t devnum;
  uint8_t bus_index;
  uint8_t endpoint;
  uint8_t type;  // 0 isochronous, 1 interrupt, 2 control, 3 bulk
  uint32_t in_length;
  uint32_t out_length;
};

// A control transfer's setup packet (16-bit fields big-endian on the wire).
constexpr size_t kUsbSrvSetupSize = 8;
struct UsbSrvSetup {
  uint8_t request_type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

// The device-list filter block: "QVN" (1-byte slot, 11-byte key) or "QVn"
// (2-byte slot, 20-byte key), a count byte, the entries.
constexpr size_t kUsbSrvFilterMax = 180;
constexpr int kUsbSrvFilterEntries = 8;
constexpr size_t kUsbSrvKeyMax = 20;
struct UsbSrvFilter {
  bool sha1;  // the 20-byte form
  int count;
  struct Entry {
    int slot;
    uint8_t key[kUsbSrvKeyMax];
  } entries[kUsbSrvFilterEntries];
};

constexpr size_t kUsbSrvListEntrySize = 20;
constexpr size_t kUsbSrvOwnerRecordSize = 9;

// false when fewer bytes than the fixed part were given.
bool usb_srv_parse_header(const uint8_t* raw, size_t length, UsbSrvHeader* out);
void usb_srv_encode_reply(const UsbSrvReply& reply, uint8_t out[kUsbSrvReplySize]);
bool usb_srv_parse_transfer(const uint8_t* raw, size_t length, UsbSrvTransfer* out);
bool usb_srv_parse_setup(const uint8_t* raw, size_t length, UsbSrvSetup* out);
// false when the block is malformed: unknown form, too many entries, or a
// length that does not match the count.
bool usb_srv_parse_filter(const uint8_t* raw, size_t length, UsbSrvFilter* out);
// Whether the filter lists slot (1-based) given the key the hook produced
// for it; key null when the hook gave none.
bool usb_srv_filter_accepts(const UsbSrvFilter& filter, int slot, const uint8_t* key);
// A device list entry: device number, bus index, the device descriptor with
// its 16-bit fields big-endian.
void usb_srv_encode_list_entry(const UsbDeviceDescriptor& d, uint8_t devnum, uint8_t bus_index,
                               uint8_t out[kUsbSrvListEntrySize]);
// The owner record of an IPv4 client (address in network order).
void usb_srv_encode_owner(const uint8_t address[4], uint8_t out[kUsbSrvOwnerRecordSize]);
