// The USB printer port: URB pool and credits, completions, the bulk-in back
// channel, device ID and port status, disconnect, the vendor starts and the
// USB task.
#include "print/ports/usb_printer.h"

#include <linux/usb/ch9.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/boards.h"
#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/led.h"
#include "print/ports/epson_status.h"
#include "print/ports/epson_typeb.h"
#include "print/ports/pjl_parser.h"
#include "platform/usbfs.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/ports/port_instance.h"
#include "print/usb_tree.h"
#include "print/ports/port_stack.h"

namespace {

constexpr int kUrbPoolSize = 96;  // shared by every USB printer
// Clearing the halt of a bulk-out endpoint that stalls again at once: a
// printer that keeps refusing the data fails the job instead of holding it.
constexpr int kStallRounds = 3;
constexpr int kBulkInSize = 2048;
// Bulk-in only while the ring has room for a whole read.
constexpr int kBulkInRoom = BackChannelRing::kCapacity - kBulkInSize;

constexpr unsigned kControlLimitMs = 500;
constexpr Ticks kControlFailPause = 25;
constexpr int kIdReplySize = 1024;
constexpr uint16_t kIdRequestLength = 1023;
constexpr int kIdLengthBytes = 2;
constexpr Ticks kIdRetry = 100;
constexpr Ticks kIdLimit = 6000;
// The vendor starts run in the port monitor, with no job behind them: a
// printer that takes nothing there leaves the port plain, not the monitor
// stuck.
constexpr Ticks kStartWriteLimit = 30000;
constexpr int kIdRereads = 5;  // for printers whose first answers are empty

// Printer class and cable requests.
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kGetDeviceId = 0;
constexpr uint8_t kGetPortStatus = 1;
constexpr uint8_t kCableIn = 0xC1;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kCableSelect = 0;
constexpr uint8_t kCableStatus = 3;
constexpr uint8_t kCableMode = 4;
constexpr uint16_t kCableNibbleMode = 3;
constexpr uint16_t kCableHpOpen = 0x4E;
constexpr uint16_t kCableHpClose = 0x4D;
constexpr uint8_t kCableNotReady = 0x40 | 0x80;

// Status byte bits and the status word they give.
constexpr uint8_t kStatusPaperEmpty = 0x20;
constexpr uint8_t kStatusSelected = 0x10;
constexpr uint8_t kStatusNoError = 0x08;
constexpr uint32_t kWordPaperEmpty = 0x2;
constexpr uint32_t kWordError = 0x8000;

// Vendors.
constexpr uint16_t kVendorHp = 0x03F0;
constexpr uint16_t kVendorEpson = 0x04B8;
constexpr uint16_t kVendorCable = 0x067B;
constexpr uint16_t kVendorOneProtocol = 0x0A50;
constexpr uint16_t kProductOneProtocol = 0x01A1;
constexpr uint16_t kVendorSlowId = 0x0B75;
constexpr uint16_t kAnyProduct = 0;

// Vendor start flags.
constexpr int kStartCable = 1;
constexpr int kStartVendorRequests = 2;

struct VendorRow {
  uint16_t vendor;
  uint16_t product;
  int flags;
};
constexpr VendorRow kVendors[] = {
    {kVendorHp, 0x0A17, kStartVendorRequests}, {kVendorHp, 0x0717, kStartVendorRequests},
    {kVendorHp, 0x0211, 0},                    {kVendorHp, kAnyProduct, kStartCable},
    {kVendorEpson, kAnyProduct, 0},            {kVendorCable, 0x0901, 0},
};

// The requests of the HP start with vendor requests.
constexpr uint16_t kHpStartValues[] = {0x0758, 0x0A1D, 0x0759, 0x0817, 0x05CE, 0x05CD};

// Printer protocols (interface protocol of the printer class).
constexpr int kProtoUnidirectional = 1;
constexpr int kProtoBidirectional = 2;
constexpr int kProtoDot4 = 3;


constexpr Ticks kCableSettle = 100;
constexpr Ticks kCablePoll = 25;
constexpr Ticks kCableReadyLimit = 12000;
constexpr Ticks kStartDrain = 200;
constexpr Ticks kStartDrainStep = 50;
constexpr Ticks kSwitchLimit = 6000;
constexpr Ticks kSwitchStep = 10;

// The EPSON request to switch to IEEE 1284.4 and its replies.
constexpr uint8_t kEpsonSwitch[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'E', 'J', 'L', ' ',
                                    '1',  '2',  '8',  '4',  '.',  '4', '\n', '@', 'E', 'J',
                                    'L',  '\n', '@',  'E',  'J',  'L', '\n'};
constexpr char kEpsonStatusReply[] = "@BDC ST2\r\n";
constexpr int kEpsonStatusHead = sizeof kEpsonStatusReply - 1;
constexpr int kEpsonStatusExtra = 12;
constexpr int kPacketHead = 4;
constexpr int kSwitchReplyMin = 8;
constexpr uint8_t kSwitchAccepted = 0xC5;

constexpr int kStopTries = 30;
constexpr Ticks kStopPause = 100;

constexpr uint8_t kHookReply[] = {3, 4, 0, 0, 0};
constexpr int kHookReplySize = sizeof kHookReply + 4;

// Control items this port answers with 0 and nothing else.
constexpr int kCtlQuietA = 14;
constexpr int kCtlQuietB = 15;

// Wait inside a task; outside one there is nothing to wait with.
void nap(Ticks ticks) {
  if (task_self() >= 0) task_wait(0, ticks);
}

enum class UsbTaskState { kStopped, kRunning, kStopping };
UsbTaskState task_state = UsbTaskState::kStopped;
int usb_task = -1;

// The USB printer ports by instance (the task watches them).
Usb_Printer* usb_ports[kUsbSlots];

}  // namespace

// Every member starts as zeros, so the pool's records need no code at start
// and their pages stay untouched until a record is first taken.
struct Usb_Printer::Urb {
  Node link;
  char direction = 0;  // 'I' bulk-in, 'O' bulk-out
  int owner = 0;       // the writing task, -1
  IoBuffer buffer;
  uint8_t data[kBulkInSize] = {};
  UsbUrb urb = {};  // last: the usbfs record ends in a variable part
};

namespace {

// The pool of URB records. A port that finds it empty refuses the buffer.
// The record given back last is taken first and a fresh one only when none
// is free, so the pages of records no job needed are never touched.
class UrbPool {
public:
  Usb_Printer::Urb* take() {
    init();
    if (free_.empty()) return fresh();
    auto* u = static_cast<Usb_Printer::Urb*>(free_.next->data);
    u->link.unlink();
    return u;
  }
  void give(Usb_Printer::Urb* u) {
    u->link.unlink();
    u->owner = -1;
    u->buffer = IoBuffer{};
    Node::insert_before(free_.next, &u->link, u);
  }

private:
  void init() {
    if (ready_) return;
    free_.init_head();
    ready_ = true;
  }
  Usb_Printer::Urb* fresh() {
    if (fresh_ == kUrbPoolSize) {
      fprintf(stderr, "PANIC: no more unused urbs !!\n");
      return nullptr;
    }
    Usb_Printer::Urb* u = &records_[fresh_++];
    u->owner = -1;
    return u;
  }

  Node free_;
  bool ready_ = false;
  int fresh_ = 0;
  Usb_Printer::Urb records_[kUrbPoolSize];
};

UrbPool urb_pool;

Usb_Printer::Urb* first_of(Node& list) {
  return list.empty() ? nullptr : static_cast<Usb_Printer::Urb*>(list.next->data);
}

void on_vanish(UsbDevice*, void* port) { static_cast<Usb_Printer*>(port)->usb_disconnect(); }

int descriptor_hook(UsbDevice*, uint8_t* out, int size) {
  if (size < kHookReplySize) return 0;
  memcpy(out, kHookReply, sizeof kHookReply);
  memcpy(out + sizeof kHookReply, param_values.ip_addr.b, 4);
  return kHookReplySize;
}

}  // namespace

uint32_t usb_port_status_word(uint8_t b) {
  uint32_t word = 0;
  if (b & kStatusPaperEmpty) word |= kWordPaperEmpty;
  if (!(b & kStatusNoError)) word |= kWordError;
  if (!(b & kStatusSelected)) word |= kStatusNoSelect;
  return word;
}

int usb_vendor_flags(uint16_t vendor, uint16_t product) {
  const VendorRow* any = nullptr;
  for (const VendorRow& row : kVendors) {
    if (row.vendor != vendor) continue;
    if (row.product == product) return row.flags;
    if (row.product == kAnyProduct && !any) any = &row;
  }
  return any ? any->flags : 0;
}

Usb_Printer::Usb_Printer(int instance_index, int port_index)
    : PeripheralIO(instance_index, port_index, "usb") {
  kind = kKindUsb;
  pending.init_head();
  submitted.init_head();
  status = kStatusNoSelect;
  reinit_request = product_flag;  // the cable's printer is waited for after a power cycle
  if (instance >= 0 && instance < kUsbSlots) usb_ports[instance] = this;
}

Usb_Printer::~Usb_Printer() {
  if (device) usb_disconnect();
  if (instance >= 0 && instance < kUsbSlots && usb_ports[instance] == this) usb_ports[instance] = nullptr;
}

// ---- URBs ---------------------------------------------------------------

Usb_Printer::Urb* Usb_Printer::make_bulk(uint8_t endpoint, char direction) {
  Urb* u = urb_pool.take();
  if (!u) return nullptr;
  u->urb = UsbUrb{};
  u->urb.type = USBDEVFS_URB_TYPE_BULK;
  u->urb.endpoint = endpoint;
  u->urb.usercontext = u;
  u->direction = direction;
  u->owner = -1;
  u->buffer = IoBuffer{};
  return u;
}

void Usb_Printer::submit_pending() {
  while (submit_credits > 0 && fd >= 0 && !halted) {
    Urb* u = first_of(pending);
    if (!u) return;
    if (usbfs_submit(fd, &u->urb) < 0) return;  // stays pending; the credit is kept
    --submit_credits;
    u->link.unlink();
    submitted.append(&u->link, u);
  }
}

void Usb_Printer::start_bulk_in() {
  if (unidirectional() || !attached || !ep_in || in_credits <= 0 || error) return;
  if (ticks_now() < next_read_tick || back.count() > kBulkInRoom) return;
  next_read_tick = ticks_now() + read_interval;
  Urb* u = make_bulk(ep_in, 'I');
  if (!u) return;
  u->urb.buffer = u->data;
  u->urb.buffer_length = kBulkInSize;
  if (usbfs_submit(fd, &u->urb) < 0) {
    urb_pool.give(u);
    return;
  }
  --in_credits;
  submitted.append(&u->link, u);
}

void Usb_Printer::finish(Urb* u) {
  u->link.unlink();
  if (u->direction == 'I') {
    if (u->urb.actual_length > 0) {
      back.put(u->data, u->urb.actual_length);
      next_read_tick = attach_tick;  // more may be waiting: read again at once
    }
    ++in_credits;
  } else {
    if (u->urb.status == 0) stall_rounds = 0;
    u->buffer.release();
    if (u->owner >= 0) task_post(u->owner, EV_PORT_DONE | EV_PORT_OWN_DONE);
    ++free_credits_;
    ++submit_credits;
  }
  urb_pool.give(u);
  task_broadcast(EV_PORT_DONE);
}

// One try always, so a vanished node shows; more only while the kernel
// still holds print data. The back channel's read stays out for long: its
// completion is the node's descriptor's to show, not a reap's to find.
void Usb_Printer::reap_completions() {
  for (bool first = true; fd >= 0 && (first || submit_credits < kUsbSubmitCredits); first = false) {
    UsbUrb* done = nullptr;
    if (usbfs_reap(fd, &done) < 0) {
      if (errno != ENODEV) return;
      usb_disconnect();
      if (board_facts().usb_rescan_at_once) usb_rescan();
      return;
    }
    auto* u = static_cast<Urb*>(done->usercontext);
    if (done->status == -EPIPE && u->direction == 'O') {
      if (!requeue_stalled(u)) return;
      submit_pending();
      continue;
    }
    // A bulk-out URB that ended in any error did not deliver its data
    // whole: a protocol fault, or the -ESHUTDOWN of every URB the kernel
    // still held when the printer went away.
    if (done->status != 0 && u->direction == 'O') data_lost = 1;
    bool fault = done->status == -EPROTO;
    finish(u);
    if (fault) {
      usb_disconnect();
      return;
    }
    submit_pending();
  }
}

bool Usb_Printer::out_in_kernel() const {
  for (const Node* n = submitted.next; n != &submitted; n = n->next) {
    if (static_cast<const Urb*>(n->data)->direction == 'O') return true;
  }
  return false;
}

// A stalled bulk-out URB delivered only its first actual_length bytes: the
// rest goes again, in its place, once the halt is cleared. Reporting it
// sent would print the job with a hole and call it printed. False when
// the printer was given up.
bool Usb_Printer::requeue_stalled(Urb* u) {
  u->link.unlink();
  ++submit_credits;
  u->urb.buffer = static_cast<uint8_t*>(u->urb.buffer) + u->urb.actual_length;
  u->urb.buffer_length -= u->urb.actual_length;
  u->urb.actual_length = 0;
  u->urb.status = 0;
  Node* after = halted ? resend_after : &pending;
  Node::insert_before(after->next, &u->link, u);
  resend_after = &u->link;
  halted = 1;
  if (out_in_kernel()) return true;  // the later ones come back stalled too
  halted = 0;
  if (++stall_rounds > kStallRounds || usbfs_clear_halt(fd, ep_out) < 0) {
    usb_disconnect();
    return false;
  }
  return true;
}

// Ask the kernel to give every submitted URB back and take what it returns.
void Usb_Printer::discard_all() {
  for (Node* n = submitted.next; n != &submitted; n = n->next) {
    usbfs_discard(fd, &static_cast<Urb*>(n->data)->urb);
  }
  UsbUrb* done = nullptr;
  while (!submitted.empty() && usbfs_reap(fd, &done) == 0) {
    auto* u = static_cast<Urb*>(done->usercontext);
    if (done->status == 0) {
      finish(u);  // it completed before the discard took it
    } else {
      drop(u);
    }
  }
  while (Urb* u = first_of(pending)) drop(u);
  halted = 0;  // a halt still set is cleared when the next job's URB stalls
}

// After the node is closed the kernel holds none of them any more.
void Usb_Printer::drop_unreaped() {
  while (Urb* u = first_of(submitted)) drop(u);
}

// A bulk-out URB taken back before it completed may not have reached the
// printer.
void Usb_Printer::drop(Urb* u) {
  if (u->direction == 'O') data_lost = 1;
  finish(u);
}

// ---- device -------------------------------------------------------------

// The port holds the device exclusively: a USB server client can neither
// take nor reset it under a job, and one that holds it keeps it from here.
int Usb_Printer::open_device(UsbDevice* candidate) {
  if (!usb_dev_claim(1, candidate)) {
    usb_dev_ref(-1, candidate);
    return -1;
  }
  fd = usbfs_open(candidate->path);
  if (fd < 0) {
    usb_dev_claim(-1, candidate);
    usb_dev_ref(-1, candidate);
    return -1;
  }
  device = candidate;
  UsbfsWatch w;
  if (usbfs_watch(fd, &w) == 0) completions.watch(w.fd, !w.writable, w.writable);
  return 0;
}

void Usb_Printer::release_device() {
  completions.stop();
  if (fd >= 0) {
    discard_all();
    if (device && device->claimed_interface >= 0) usbfs_release(fd, device->claimed_interface);
    usbfs_close(fd);
    fd = -1;
  }
  drop_unreaped();
  if (device) {
    device->disconnect = nullptr;
    device->disconnect_arg = nullptr;
    device->descriptor_hook = nullptr;
    device->flags &= ~kUsbPrinterPort;
    device->claimed_interface = -1;
    usb_dev_claim(-1, device);
    usb_dev_ref(-1, device);
    device = nullptr;
  }
  altsetting = nullptr;
  ep_out = ep_in = 0;
}

int Usb_Printer::select_interface(int protocol) {
  if (!device || fd < 0) return -1;
  const UsbConfig* config = nullptr;
  const UsbAltSetting* a = usb_printer_altsetting(device, protocol, &config);
  if (!a) return -1;
  if (device->claimed_interface >= 0 && device->claimed_interface != a->number) {
    usbfs_release(fd, device->claimed_interface);
    device->claimed_interface = -1;
  }
  if (usbfs_claim(fd, a->number) < 0) return -1;
  device->claimed_interface = a->number;
  if (usbfs_set_configuration(fd, config->value) < 0 || usbfs_set_interface(fd, a->number, a->alternate) < 0) {
    return -1;
  }
  device->active_config = config->value;
  device->alternate = a->alternate;
  altsetting = a;
  ep_out = ep_in = 0;
  for (int i = 0; i < a->endpoint_count; ++i) {
    const UsbEndpoint& e = a->endpoints[i];
    int type = e.attributes & USB_ENDPOINT_XFERTYPE_MASK;
    bool in = e.address & USB_DIR_IN;
    if (type == USB_ENDPOINT_XFER_BULK && in && !ep_in) ep_in = e.address;
    if (type == USB_ENDPOINT_XFER_BULK && !in && !ep_out) ep_out = e.address;
  }
  return ep_out ? 0 : -1;
}

int Usb_Printer::interface_number() const { return altsetting ? altsetting->number : 0; }

int Usb_Printer::class_request(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                               void* data, uint16_t length) {
  if (fd < 0) return -1;
  int n = usbfs_control(fd, type, request, value, index, data, length, kControlLimitMs);
  if (n < 0) {
    usbfs_clear_halt(fd, 0);
    nap(kControlFailPause);
  }
  return n;
}

// The device ID as the printer reports it: the reply length, 0 when the
// printer has none yet, -1 when the request failed.
int Usb_Printer::read_device_id() {
  uint8_t reply[kIdReplySize] = {};
  uint16_t index = static_cast<uint16_t>(interface_number() * 256 + (altsetting ? altsetting->alternate : 0));
  Ticks start = ticks_now();
  int received = 0;
  int length = 0;
  for (;;) {
    received = class_request(kClassIn, kGetDeviceId, 0, index, reply, kIdRequestLength);
    if (received < 0) return -1;
    length = received >= kIdLengthBytes ? get_be16(reply) : 0;
    if (length != 0 || task_self() < 0 || ticks_now() - start >= kIdLimit) break;
    if (task_wait(EV_PORTD_STOP, kIdRetry) & EV_PORTD_STOP) break;
  }
  if (length == 0) return 0;
  port_led_set(port, 1);
  int text = received - kIdLengthBytes;
  if (text > length - kIdLengthBytes) text = length - kIdLengthBytes;
  if (text > kDeviceIdSize - 1) text = kDeviceIdSize - 1;
  if (text < 0) text = 0;
  char id[kDeviceIdSize];
  memcpy(id, reply + kIdLengthBytes, static_cast<size_t>(text));
  id[text] = '\0';
  set_device_id(id);
  scan_device_id();
  if (maker == kMakerHp) status_polling = 0;
  return length;
}

int Usb_Printer::unidirectional() const { return param_values.pp[port].port_mode == 1; }

void Usb_Printer::attach(PeripheralIO*) {
  if (device) return;
  UsbDevice* candidate = usb_slot_device(instance);
  if (!candidate || open_device(candidate) < 0) return;
  const UsbDeviceDescriptor& d = device->descriptor;
  cable = d.vendor == kVendorCable;
  int protocol = d.vendor == kVendorOneProtocol && d.product == kProductOneProtocol
                     ? kProtoUnidirectional
                     : usb_printer_interface(device, kProtoDot4);
  if (protocol < 0) {
    release_device();
    return;
  }
  if (cable) cable_wait_ready();
  if (select_interface(protocol) < 0 || read_device_id() <= 0 || !device_id.len) {
    release_device();
    return;
  }
  PeripheralIO::attach(nullptr);
  attached = 1;
  error = 0;  // a printer plugged in again prints again
  status_polling = maker != kMakerHp;
  device->disconnect = on_vanish;
  device->disconnect_arg = this;
  device->descriptor_hook = descriptor_hook;
  device->flags |= kUsbPrinterPort;
  in_credits = kUsbBulkInCredits;
  submit_credits = kUsbSubmitCredits;
  stall_rounds = 0;
  free_credits_ = kUsbFreeCredits;
  attach_tick = ticks_now();
  next_read_tick = attach_tick;
  read_interval = (param_values.pp[port].compat_poll + 9) / 10;
}

void Usb_Printer::usb_disconnect() {
  attached = 0;
  error = 1;
  next_read_tick = attach_tick;
  if (fd >= 0) {
    discard_all();
    usbfs_reset(fd);
  }
  release_device();
  in_credits = submit_credits = free_credits_ = 0;
  wake_holders(EV_PORT_DONE | EV_ABORT);
  port_led_set(port, 0);
}

// Behind the cable on some products the printer is given time to go away
// (it still answers while it powers down).
void Usb_Printer::await_cable_printer_gone() {
  Ticks start = ticks_now();
  while (task_self() >= 0 && ticks_now() - start < kCableReadyLimit) {
    uint8_t reply[kIdLengthBytes] = {};
    if (class_request(kClassIn, kGetDeviceId, 0, 0, reply, sizeof reply) < kIdLengthBytes ||
        !(reply[0] | reply[1])) {
      return;
    }
    nap(kCablePoll);
  }
}

void Usb_Printer::detach() {
  epson_reader_drop(&epson_reader);
  status = kStatusNoSelect;
  if (reinit_request && product_flag && fd >= 0) await_cable_printer_gone();
  PeripheralIO::detach();
  if (device) usb_disconnect();
}

int Usb_Printer::node_alive() const { return fd >= 0 && usbfs_devnum(fd) >= 0; }

// ---- operations ---------------------------------------------------------

// A failed printer takes nothing: the job fails instead of reporting
// its data as printed.
int Usb_Printer::write(int handle, IoBuffer* buffer, Ticks timeout) {
  if (error) return 0;
  return PeripheralIO::write(handle, buffer, timeout);
}

int Usb_Printer::enqueue(IoBuffer* buffer) {
  if (error || !attached) {
    discard_all();
    return 0;  // the buffer stays with the caller
  }
  if (free_credits_ <= 0) return 0;
  if (buffer->length == 0) {
    flush(0);
    buffer->release();
    return 1;
  }
  Urb* u = make_bulk(ep_out, 'O');
  if (!u) return 0;
  u->urb.buffer = buffer->cursor;
  u->urb.buffer_length = buffer->length;
  u->owner = task_self();
  u->buffer = *buffer;
  --free_credits_;
  pending.append(&u->link, u);
  submit_pending();
  return 1;
}

// Completions are taken in the loop turn whose wait found the node's
// descriptor ready; a turn without one costs no system call.
void Usb_Printer::poll() {
  if (completions.take_woken()) reap_completions();
  if (error) return;
  submit_pending();
  start_bulk_in();
  dispatch_input(lock_owner);
}

// Every credit back is not every byte delivered: a printer that went away
// hands back the transfers it held, undelivered.
int Usb_Printer::drain(int handle) {
  if (!close_flushes(handle)) return 0;
  flush(flush_limit);
  return attached && !error && !data_lost && free_credits_ >= kUsbFreeCredits ? 1 : 0;
}

int Usb_Printer::ready(int) {
  if (!attached) {
    wake_holders(EV_PORT_DONE | EV_ABORT);
    return 1;
  }
  if (free_credits_ == 0 && !error) reap_completions();
  return !error && free_credits_ > 0;
}

// A limit of 0 waits as long as the printer holds. A task's completions
// are the loop's: its poll reaps them when the node's descriptor is ready
// and wakes the task (a reap here would mostly find the printer's answer
// still on its way and cost a system call for nothing); outside a task
// there is only the one reap. A canceled job's transfers are taken back.
void Usb_Printer::flush(Ticks limit) {
  Ticks deadline = ticks_now() + limit;
  if (task_self() < 0) reap_completions();
  for (;;) {
    if (!attached || error || free_credits_ >= kUsbFreeCredits || task_self() < 0) return;
    Ticks wait = limit > 0 ? deadline - ticks_now() : 0;
    if (limit > 0 && wait <= 0) return;
    if (task_wait(EV_PORT_DONE | EV_ABORT, wait) & EV_ABORT) {
      discard_all();
      return;
    }
  }
}

int Usb_Printer::online() {
  if (fd >= 0) {
    if (cable && product_flag) {
      cable_registers(cable_regs);
    } else {
      uint8_t b;
      class_request(kClassIn, kGetPortStatus, 0, static_cast<uint16_t>(interface_number()), &b, 1);
    }
  }
  return attached;
}

size_t Usb_Printer::status_text(char* out, size_t size) {
  int n;
  if (!attached || !device) {
    n = snprintf(out, size, "No printer device connected !!");
  } else if (cable) {
    char bits[8];
    static constexpr char kLetters[] = "BESfaTPR";
    for (int i = 0; i < 8; ++i) bits[i] = (cable_regs[3] & (0x80 >> i)) ? kLetters[i] : '-';
    n = snprintf(out, size, "prolifics statusRegs:%02x %02x %02x %02x=[%c%c%c%c:%c%c%c%c]",
                 cable_regs[0], cable_regs[1], cable_regs[2], cable_regs[3], bits[0], bits[1],
                 bits[2], bits[3], bits[4], bits[5], bits[6], bits[7]);
  } else {
    n = snprintf(out, size, "%s%s, devnum: %d, fd: %d ",
                 device->bus && device->bus->index == 2 ? "USB2.0: " : "USB1.1: ", device->path,
                 device->devnum, fd);
  }
  return n < 0 ? 0 : static_cast<size_t>(n);
}

int Usb_Printer::control(int handle, int item, intptr_t argument) {
  if (parser() && parser()->control(handle, item, argument) == 0) return 0;
  switch (item) {
    case kCtlStatus:
      if (argument) *reinterpret_cast<uint32_t*>(argument) = attached ? status : kStatusNoSelect;
      return 0;
    case kCtlStatusText:
      if (!argument) return -1;
      status_text(reinterpret_cast<char*>(argument), kStatusTextSize);
      return 0;
    case kCtlDeviceId:
      if (device && device->descriptor.vendor == kVendorSlowId) {
        for (int i = 0; i < kIdRereads && !device_id.len; ++i) read_device_id();
      }
      return PeripheralIO::control(handle, item, argument);
    case kCtlVendorStatus:
    case kCtlEpsonReader:
      return epson_reader_control(&epson_reader, this, item, argument);
    case kCtlQuietA:
    case kCtlQuietB:
      return 0;
    default:
      return PeripheralIO::control(handle, item, argument);
  }
}

// ---- USB task ------------------------------------------------------------

void Usb_Printer::poll_port_status() {
  if (!status_polling || unidirectional()) return;
  // An EPSON printer behind the cable tells its state in its status text.
  if (cable && maker == kMakerEpson) {
    char text[kVendorStatusSize];
    int n = epson_status_item(port_top[0], port_handle[0], text);
    if (n >= 0) {
      status = epson_status_flags(text, n).flags;
      return;
    }
  }
  uint8_t b = 0;
  if (class_request(kClassIn, kGetPortStatus, 0, static_cast<uint16_t>(interface_number()), &b, 1) != 1) {
    status_polling = 0;
    status = 0;
    return;
  }
  status = usb_port_status_word(b);
}

void Usb_Printer::watch() {
  if (fd >= 0) {
    poll();
    if (fd >= 0 && usbfs_devnum(fd) < 0) usb_disconnect();
  }
  if (attached) {
    poll_port_status();
  } else {
    status = kStatusNoSelect;
  }
}

namespace {

void usb_printer_portd(intptr_t, intptr_t) {
  task_state = UsbTaskState::kRunning;
  usb_task = task_self();
  const UsbPortMap* map = usb_port_map_for(product_params.hw_project, product_params.hw_major);
  while (task_state == UsbTaskState::kRunning) {
    if (usb_init(map) == 0) usb_rescan();
    for (Usb_Printer* p : usb_ports) {
      if (p) p->watch();
    }
    task_wait(EV_ABORT, kUsbStatusInterval);
  }
  for (Usb_Printer* p : usb_ports) {
    if (p && p->node_alive()) p->usb_disconnect();
  }
  task_state = UsbTaskState::kStopped;
  usb_task = -1;
  task_exit();
}

}  // namespace

int usb_printer_portd_start() {
  if (task_state != UsbTaskState::kStopped) return usb_task;
  return task_create(usb_printer_portd, kUsbTaskStackUnits, 0, 0, "usb_printer_portd");
}

void usb_ports_stop() {
  if (task_state == UsbTaskState::kRunning) task_state = UsbTaskState::kStopping;
  for (int i = 0; i < kStopTries && task_state != UsbTaskState::kStopped && task_self() >= 0; ++i) {
    task_post(usb_task, EV_ABORT);
    task_wait(0, kStopPause);
  }
  usb_tree_free();
  usbfs_umount_dev();
}

PeripheralIO* usb_printer_new(int instance) {
  return new Usb_Printer(instance, port_of_instance(PORT_USB, instance));
}

// ---- vendor starts --------------------------------------------------------

int Usb_Printer::cable_registers(uint8_t regs[4]) {
  return class_request(kCableIn, kCableStatus, 0, 0, regs, 4);
}

// The cable's printer may still be starting after a power cycle.
void Usb_Printer::cable_wait_ready() {
  if (reinit_request) {
    nap(kCableSettle);
    Ticks start = ticks_now();
    while (task_self() >= 0 && ticks_now() - start < kCableReadyLimit) {
      if (cable_registers(cable_regs) == 4 && (cable_regs[3] & kCableNotReady) != kCableNotReady) break;
      nap(kCablePoll);
    }
    reinit_request = 0;
  }
  if (usbfs_reset(fd) < 0) printf("%s USBDEVFS_RESET error on %d failed %m\n", "start", port);
  if (!param_values.pp[port].ecp) cable_force_nibble();
}

void Usb_Printer::cable_force_nibble() {
  uint8_t reply[4];
  class_request(kCableIn, kCableMode, kCableNibbleMode, 0, reply, sizeof reply);
  printf("%s nibble mode port:%d forced\n", "start", port);
}

int Usb_Printer::setup_prolific_cable() {
  static bool reset_done = false;
  nap(kCableSettle);
  if (read_device_id() <= 0) return -1;
  if (!reset_done) {
    reset_done = true;
    nap(kCableSettle);
    if (usbfs_reset(fd) < 0) printf("%s USBDEVFS_RESET error on %d failed %m\n", "setup_prolific_cable", port);
    nap(kCableSettle);
    attached = 0;
    if (device->claimed_interface >= 0) usbfs_release(fd, device->claimed_interface);
    device->claimed_interface = -1;
    if (!param_values.pp[port].ecp) cable_force_nibble();
    if (select_interface(kProtoBidirectional) < 0) {
      usb_disconnect();
      return -1;
    }
  }
  attached = 1;
  status_polling = 1;
  error = 0;
  nap(kCableSettle);
  return 0;
}

int Usb_Printer::write_bytes(int handle, const uint8_t* data, int length) {
  IoBuffer b;
  if (!b.alloc(length)) return 0;
  memcpy(b.cursor, data, static_cast<size_t>(length));
  b.length = length;
  if (write(handle, &b, kStartWriteLimit)) return 1;
  b.release();
  return 0;
}

// Read and drop what the printer sends for a while (or until it is quiet).
void Usb_Printer::drain_input(Ticks period) {
  Ticks end = ticks_now() + period;
  do {
    poll();
    back.clear();
    nap(kStartDrainStep);
  } while (task_self() >= 0 && ticks_now() < end);
}

int Usb_Printer::hp_start(int no_dot4, int flags) {
  usbfs_reset(fd);
  int ok = 1;
  if (no_dot4) {
    if (usb_printer_interface(device, kProtoBidirectional) == kProtoBidirectional) {
      ok = select_interface(kProtoBidirectional) == 0;
    }
  } else {
    ok = select_interface(kProtoDot4) == 0 || select_interface(kProtoBidirectional) == 0;
  }
  int handle = ok ? open(kOpenRead | kOpenWrite, kServiceDefault) : -1;
  ok = handle > 0;
  uint16_t iface = static_cast<uint16_t>(interface_number());
  if (ok && !no_dot4 && (flags & kStartVendorRequests)) {
    for (uint16_t value : kHpStartValues) ok = ok && class_request(kVendorOut, kCableMode, value, iface, nullptr, 0) >= 0;
  }
  if (ok && !no_dot4 && (flags & kStartCable)) {
    static constexpr uint8_t kZero = 0;
    uint8_t reply;
    ok = class_request(kCableIn, kCableSelect, kCableHpOpen, 0, &reply, 1) >= 0 && write_bytes(handle, &kZero, 1);
    flush(kStartWriteLimit);
    ok = ok && class_request(kCableIn, kCableSelect, kCableHpClose, 0, &reply, 1) >= 0;
  }
  if (ok) drain_input(kStartDrainStep);  // what the printer said before the switch
  if (handle > 0) close(handle);
  if (ok) return 1;
  error = 1;
  return -1;
}

// How much of the EPSON reply stream at data can be passed over, or that
// the switch was accepted.
namespace {
enum class Reply { kNeedMore, kSkip, kAccepted };
Reply epson_reply(const uint8_t* data, int n, int* used) {
  *used = 1;
  if (n >= kEpsonStatusHead && memcmp(data, kEpsonStatusReply, kEpsonStatusHead) == 0) {
    if (n <= kEpsonStatusHead) return Reply::kNeedMore;
    *used = data[kEpsonStatusHead] + kEpsonStatusExtra;
    return *used <= n ? Reply::kSkip : Reply::kNeedMore;
  }
  if (n < kPacketHead) return Reply::kNeedMore;
  if (data[0] != 0 || data[1] != 0) return Reply::kSkip;
  int expected = get_be16(data + 2);
  if (expected < kSwitchReplyMin) expected = kSwitchReplyMin;
  if (n < expected) return Reply::kNeedMore;
  *used = expected;
  return data[6] == kSwitchAccepted && data[7] == 0 ? Reply::kAccepted : Reply::kSkip;
}
}  // namespace

int Usb_Printer::epson_await_switch() {
  uint8_t seen[BackChannelRing::kCapacity];
  int held = 0;
  Ticks end = ticks_now() + kSwitchLimit;
  while (task_self() >= 0 && ticks_now() < end && attached) {
    poll();
    while (back.count() > 0 && held < static_cast<int>(sizeof seen)) seen[held++] = back.take_byte();
    back.clear();
    int used = 0;
    for (;;) {
      Reply r = held > 0 ? epson_reply(seen, held, &used) : Reply::kNeedMore;
      if (r == Reply::kAccepted) return 0;
      if (r == Reply::kNeedMore) break;
      memmove(seen, seen + used, static_cast<size_t>(held - used));
      held -= used;
    }
    if (held == static_cast<int>(sizeof seen)) held = 0;  // nothing in it makes sense
    task_wait(EV_PORT_DONE | EV_ABORT, kSwitchStep);
  }
  return -1;
}

int Usb_Printer::epson_start(int dot4) {
  usbfs_reset(fd);
  if (select_interface(kProtoBidirectional) < 0) {
    error = 1;
    return -1;
  }
  int handle = open(kOpenRead | kOpenWrite, kServiceDefault);
  if (handle <= 0) {
    error = 1;
    return -1;
  }
  drain_input(kStartDrain);
  int result = 0;
  if (dot4) {
    result = write_bytes(handle, kEpsonSwitch, sizeof kEpsonSwitch) ? 0 : -1;
    flush(kStartWriteLimit);
    if (result == 0) result = epson_await_switch();
  }
  close(handle);
  error = result < 0;
  return result;
}

// A negative result: no transport may be stacked on this port.
int Usb_Printer::vendor_start(int no_dot4) {
  if (!device || fd < 0) return -1;
  uint16_t vendor = device->descriptor.vendor;
  int flags = usb_vendor_flags(vendor, device->descriptor.product);
  switch (vendor) {
    case kVendorCable: {
      if (setup_prolific_cable() < 0) return -1;
      if (maker == kMakerEpson) return epson_start(!no_dot4);
      if (maker == kMakerHp) return hp_start(no_dot4, flags);
      return 0;
    }
    case kVendorHp:
      return hp_start(no_dot4, flags);
    case kVendorEpson:
      if (!no_dot4 && epson_start(1) == 0) return 0;
      return epson_start(0);
    default:
      return 0;
  }
}
