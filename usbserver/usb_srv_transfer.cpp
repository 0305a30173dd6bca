// Command 8, a transfer: control transfers on a device the client holds,
// standard descriptor requests answered from the device tree for devices it
// does not hold, bulk and interrupt transfers queued as URBs.
#include <cerrno>
#include <cstdlib>

#include "usbserver/usb_srv_internal.h"

namespace {

constexpr uint8_t kTypeIsochronous = 0;
constexpr uint8_t kTypeControl = 2;
constexpr uint8_t kDirIn = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStandardDeviceIn = 0x80;
constexpr uint8_t kMsOsString = 0xEE;
constexpr unsigned kControlMs = 1000;
constexpr uint32_t kNoMsOsError = 3;

struct Transfer {
  UsbSrvTransfer t;
  uint8_t* out;  // the OUT bytes
  UsbDevice* device;
  UsbConnectedDevice* held;
};

bool is_get_descriptor(const UsbSrvSetup& s) {
  return s.request_type == kStandardDeviceIn && s.request == kGetDescriptor;
}

int reply_cut(const UsbSrvRequest& r, const void* data, size_t length, size_t limit) {
  return usb_srv_reply(r, kUsbSrvOk, 0, data, length < limit ? length : limit);
}

// GET_DESCRIPTOR from what the tree keeps, for a device the client does not
// hold (and string 0xEE for one it does).
int answer_descriptor(const UsbSrvRequest& r, UsbDevice* d, const UsbSrvSetup& s) {
  uint8_t kind = s.value >> 8, index = s.value & 0xFF;
  if (kind == kUsbDescDevice) {
    uint8_t entry[kUsbSrvListEntrySize];
    usb_srv_encode_list_entry(d->descriptor, 0, 0, entry);
    return reply_cut(r, entry + 2, kUsbDeviceDescLength, s.length);
  }
  if (kind == kUsbDescConfig) {
    if (index >= d->config_count) return usb_srv_fail(r, kUsbSrvError, EPIPE);
    const UsbConfig* c = d->configs[index];
    return reply_cut(r, c->raw, static_cast<size_t>(c->raw_length), s.length);
  }
  if (kind == kUsbDescString) {
    uint8_t raw[kUsbStringMax];
    int n = usb_string_cached(d, s.index, index, raw, sizeof raw);
    if (n >= 0) return reply_cut(r, raw, static_cast<size_t>(n), s.length);
    if (index == kMsOsString) return usb_srv_fail(r, kUsbSrvRefused, kNoMsOsError);
  }
  return usb_srv_fail(r, kUsbSrvError, EPIPE);
}

// A control transfer on the client's open node. A failed one resets the
// device, so a stalled request does not leave it stuck.
int control(const UsbSrvRequest& r, Transfer& x, const UsbSrvSetup& s) {
  if (is_get_descriptor(s) && (s.value >> 8) == kUsbDescString && (s.value & 0xFF) == kMsOsString) {
    return answer_descriptor(r, x.device, s);
  }
  bool in = s.request_type & kDirIn;
  uint8_t* data = x.out + kUsbSrvSetupSize;
  uint16_t length = s.length;
  uint8_t* in_buf = nullptr;
  if (in) {
    if (length > x.t.in_length) length = static_cast<uint16_t>(x.t.in_length);
    in_buf = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!in_buf) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
    data = in_buf;
  }
  int n = usbfs_control(x.held->fd, s.request_type, s.request, s.value, s.index, data, length, kControlMs);
  int result;
  if (n < 0) {
    int error = errno;
    usb_srv_reset(x.held->fd);
    result = usb_srv_fail(r, kUsbSrvError, static_cast<uint32_t>(error));
  } else {
    result = usb_srv_reply(r, kUsbSrvOk, 0, in ? in_buf : nullptr, in ? static_cast<size_t>(n) : 0);
  }
  free(in_buf);
  return result;
}

// The setup packet must be there, and an OUT request's data with it.
int control_checked(const UsbSrvRequest& r, Transfer& x) {
  UsbSrvSetup s;
  if (!usb_srv_parse_setup(x.out, x.t.out_length, &s)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  bool in = s.request_type & kDirIn;
  if (!in && s.length > x.t.out_length - kUsbSrvSetupSize) {
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  }
  if (!x.held) {
    if (is_get_descriptor(s)) return answer_descriptor(r, x.device, s);
    return usb_srv_fail(r, kUsbSrvRefused, kUsbSrvNoMemory);
  }
  if (x.held->fd < 0) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  return control(r, x, s);
}

int bulk_or_interrupt(const UsbSrvRequest& r, Transfer& x) {
  if (!x.held) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  uint32_t total = (x.t.endpoint & kDirIn) ? x.t.in_length : x.t.out_length;
  if (!usb_srv_urb_room(x.held, total)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  // The URB owns the data from here; an IN transfer's OUT bytes (none
  // that count) give way to its reply's room.
  uint8_t* data = x.out;
  x.out = nullptr;
  if (x.t.endpoint & kDirIn) {
    free(data);
    data = static_cast<uint8_t*>(calloc(x.t.in_length ? x.t.in_length : 1, 1));
    if (!data) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  }
  return usb_srv_queue_urb(r, x.held, x.t, data);
}

int dispatch(const UsbSrvRequest& r, Transfer& x) {
  if (x.t.type == kTypeIsochronous || x.t.type > 3) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  if (x.t.type == kTypeControl) return control_checked(r, x);
  return bulk_or_interrupt(r, x);
}

}  // namespace

int usb_srv_transfer(const UsbSrvRequest& r) {
  uint8_t raw[kUsbSrvTransferSize];
  Transfer x = {};
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  usb_srv_parse_transfer(raw, sizeof raw, &x.t);
  // The OUT bytes cannot be skipped when they are more than the server
  // holds: the request stream ends there.
  if (x.t.out_length > kUsbSrvTransferMax) {
    usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
    return -1;
  }
  x.out = static_cast<uint8_t*>(malloc(x.t.out_length ? x.t.out_length : 1));
  if (!x.out) return -1;
  if (!usb_srv_read(r, x.out, x.t.out_length)) {
    free(x.out);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  }
  if (x.t.in_length > kUsbSrvTransferMax) {
    free(x.out);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  }
  x.held = usb_srv_held(r.client, x.t.devnum, x.t.bus_index);
  x.device = x.held ? x.held->device : usb_dev_find(x.t.devnum, x.t.bus_index);
  if (!x.device) {
    free(x.out);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  }
  int result = dispatch(r, x);
  free(x.out);
  if (!x.held) usb_dev_ref(-1, x.device);
  return result;
}
