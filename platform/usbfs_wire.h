// The messages between the usbfs stand-in and the printer simulator, one per
// SOCK_SEQPACKET record on a device node's socket: a fixed header, then
// `length` bytes of data. Both ends run on the same host, so fields are in
// host order.
//
// A node is opened with two connections: one for the synchronous requests
// (every request is answered with the same op and tag) and one for URBs
// (a submit is one record carrying the OUT data; its completion comes back
// later as kWireComplete with the same tag and any IN data).
#pragma once
#include <cstdint>

enum UsbWireOp : uint32_t {
  kWireRead = 1,       // arg0 offset, arg1 size -> descriptor bytes
  kWireDevnum,         // -> result: device number
  kWireHubPorts,       // -> result: port count; data: device number per port
  kWireControl,        // arg0 type | request << 8 | value << 16,
                       // arg1 index | length << 16, arg2 time limit in ms;
                       // OUT data follows -> result: count; IN data
  kWireClaim,          // arg0 interface
  kWireRelease,        // arg0 interface
  kWireSetConfig,      // arg0 configuration value
  kWireSetInterface,   // arg0 interface, arg1 alternate setting
  kWireReset,
  kWireClearHalt,      // arg0 endpoint
  kWireSubmit,         // arg0 type, arg1 endpoint, arg2 buffer length,
                       // arg3 flags; OUT data follows; no reply
  kWireDiscard,        // tag of the URB; no reply
  kWireComplete,       // simulator -> stand-in: result status, arg0 actual
                       // length; IN data follows
};

struct UsbWireHeader {
  uint32_t op;
  int32_t result;  // replies: count or -errno
  uint64_t tag;    // request sequence number, or the URB's tag
  uint32_t arg[4];
  uint32_t length; // data bytes after the header
  uint32_t pad;
};

// Largest data part of one record (a URB or a descriptor read): a whole
// socket receive buffer goes to the printer as one URB.
constexpr uint32_t kWireMaxData = 131072;
