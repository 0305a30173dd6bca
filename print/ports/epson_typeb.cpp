// The printer-slot card port: opening and closing the print path, the write
// queue to the data node, the back channel, the control items and the
// printer's status text.
#include "print/ports/epson_typeb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/kernel.h"
#include "print/port.h"
#include "print/ports/epson_typeb_text.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_instance.h"

namespace {

constexpr int kInitStackUnits = 2048;
constexpr Ticks kStep = 100;
constexpr int kOpeningSteps = 60;   // a print path that does not open in a minute is given up
constexpr int kFsyncTries = 10;
constexpr Ticks kStatusAge = 100;
constexpr Ticks kStatusStep = 33;
constexpr int kStatusSteps = 30;
constexpr int kShutdownTries = 10;
constexpr uint8_t kCmdClose = 8;
constexpr uint8_t kStatusPacket[] = {0x01, 0x00, 0x00};
constexpr int kStatusOffset = 3;
constexpr char kStatusOid[] = "1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1";
constexpr char kErrorStateOid[] = "1.3.6.1.2.1.25.3.5.1.2.1";
constexpr char kLevel3[] = "level 3 ok";
constexpr int kTrayItem = 110;
constexpr int kCapacityItem = 140;
constexpr int kTrays = 5;

void init_entry(intptr_t card, intptr_t) {
  reinterpret_cast<Epson_TypeB*>(card)->init_task();
  task_exit();
}

int put_number(intptr_t argument, int value) {
  if (!argument) return -1;
  *reinterpret_cast<int*>(argument) = value;
  return 0;
}

int put_text(intptr_t argument, const char* text, int n) {
  auto* out = reinterpret_cast<PjlControlText*>(argument);
  if (!out || !out->buffer || out->length <= 0) return -1;
  if (n > out->length - 1) n = out->length - 1;
  memcpy(out->buffer, text, static_cast<size_t>(n));
  out->buffer[n] = '\0';
  out->length = n;
  return n;
}

int put_plain(intptr_t argument, size_t size, const char* text, int n) {
  if (!argument || n < 0) return -1;
  if (static_cast<size_t>(n) > size - 1) n = static_cast<int>(size - 1);
  char* out = reinterpret_cast<char*>(argument);
  memcpy(out, text, static_cast<size_t>(n));
  out[n] = '\0';
  return 0;
}

// hrPrinterDetectedErrorState's first octet to status bits.
struct ErrorBit {
  uint8_t octet;
  uint32_t flags;
};
constexpr ErrorBit kErrorBits[] = {{0x02, 0x80}, {0x04, 0x81}, {0x08, 0x8}, {0x40, 0x2}, {0x80, 0x400}};

}  // namespace

Epson_TypeB::Epson_TypeB(int instance_index, int port_index)
    : PeripheralIO(instance_index, port_index, "epson"),
      data_watch(on_data, this),
      opcmd_watch(on_opcmd, this),
      mncmd_watch(on_mncmd, this),
      control_node(on_control, this),
      mib(on_channel, &mib),
      trap(on_channel, &trap) {
  kind = kKindSlotCard;
}

Epson_TypeB::~Epson_TypeB() {
  epson_reader_drop(&epson_reader);
  queue.drop();
  data_watch.stop();
  slot_close(data_fd);
}

// The start-up runs once; the device ID it read stays for later attaches,
// since the port monitor's detach of a card still starting clears it.
void Epson_TypeB::attach(PeripheralIO* below) {
  bool was_attached = attached;
  PeripheralIO::attach(below);
  if (attached && *printer_id && !*device_id.c_str()) {
    set_device_id(printer_id);
    scan_device_id();
  }
  if (was_attached || init_started) return;
  init_started = 1;
  task_create(init_entry, kInitStackUnits, reinterpret_cast<intptr_t>(this), 0, "epson_init");
}

void Epson_TypeB::detach() {
  epson_reader_drop(&epson_reader);
  if (attached) shut_slot();
  if (queue.count() > 0 && lock_owner >= 0) task_post(lock_owner, EV_ABORT);
  if (queue.drop()) data_lost = 1;
  attached = 0;
  PeripheralIO::detach();
}

void Epson_TypeB::shut_slot() {
  attached = 0;
  close_channel(&trap);
  close_channel(&mib);
  close_channel(&control_node);
  int c = slot_control(kSlotGetControl, 0);
  if (c >= 0) slot_control(kSlotSetControl, static_cast<uint8_t>(c & ~0x80));
  for (int i = 0; i < kShutdownTries; ++i) {
    int s = slot_status();
    if (s < 0 || (s & 1) || task_self() < 0) break;
    task_wait(0, kStep);
  }
  for (unsigned long r : {kSlotRequestD, kSlotRequestE, kSlotRequestF, kSlotGetStatus}) slot_control(r, 0);
  mncmd_watch.stop();
  opcmd_watch.stop();
  slot_close(mncmd_fd);
  slot_close(opcmd_fd);
  mncmd_fd = opcmd_fd = -1;
}

int Epson_TypeB::open(int open_mode, int service) {
  if (card_locked || (mode != kSlotPacket && mode != kSlotD4)) return -1;
  card_locked = true;
  if (mode == kSlotPacket) {
    data_fd = slot_open(SlotNode::kData);
    if (data_fd < 0) {
      card_locked = false;
      return -1;
    }
  }
  int handle = PeripheralIO::open(open_mode, service);
  if (handle <= 0) {
    slot_close(data_fd);
    data_fd = -1;
    card_locked = false;
    return handle;
  }
  if (mode == kSlotPacket) {
    data_watch.watch(data_fd, true, false);
    print = kPrintOpen;
  } else if (open_mode & kOpenWrite) {
    print = kPrintOpening;
    task_create(open_print_entry, kInitStackUnits, reinterpret_cast<intptr_t>(this), 0, "epson_open_print");
  }
  return handle;
}

void Epson_TypeB::keep_device_id(const char* text) {
  snprintf(printer_id, sizeof printer_id, "%s", text);
  set_device_id(printer_id);
  scan_device_id();
}

// A print path that never opened fails the write at once.
int Epson_TypeB::write(int handle, IoBuffer* buffer, Ticks timeout) {
  if (handle > 0 && !wait_print_open(0)) return 0;
  return PeripheralIO::write(handle, buffer, timeout);
}

void Epson_TypeB::close(int handle) {
  if (handle <= 0) return;
  for (int i = 0; i < kOpeningSteps && print == kPrintOpening && task_self() >= 0; ++i) task_wait(0, kStep);
  flush_queue(0);
  if (mode < kSlotD4 && data_fd >= 0) {
    for (int i = 0; i < kFsyncTries && slot_fsync(data_fd) < 0 && task_self() >= 0; ++i) {
      slot_status();
      task_wait(0, kStep);
    }
    if (mode == kSlotPacket) epson_command(kCmdClose, nullptr);
  }
  data_watch.stop();
  slot_close(data_fd);
  data_fd = -1;
  print = kPrintClosed;
  PeripheralIO::close(handle);
  card_locked = false;
}

// A print path that is still opening is waited for, in steps; without a
// limit (0) as long as the opening task tries, which gives up after its
// own tries.
bool Epson_TypeB::wait_print_open(Ticks limit) {
  Ticks start = ticks_now();
  while (print != kPrintOpen) {
    if (print == kPrintClosed || task_self() < 0 || (limit > 0 && ticks_now() - start >= limit)) return false;
    slot_status();
    task_wait(0, kStep);
  }
  return true;
}

int Epson_TypeB::flush_queue(Ticks limit) {
  if (queue.count() == 0) return 1;
  if (!wait_print_open(limit)) return 0;
  queue.flush(limit, [](void* card) { static_cast<Epson_TypeB*>(card)->write_output(); }, this);
  return queue.count() == 0 ? 1 : 0;
}

void Epson_TypeB::flush(Ticks limit) {
  if (print == kPrintOpen) flush_queue(limit);
}

int Epson_TypeB::ready(int open_mode) {
  if (!(open_mode & kOpenWrite)) return 0;
  return print == kPrintOpen && queue.count() < BufferRing::kMax ? 1 : 0;
}

int Epson_TypeB::enqueue(IoBuffer* buffer) {
  if (!wait_print_open(0) || data_fd < 0 || queue.full()) return 0;
  bool was_empty = queue.count() == 0;
  queue.push(*buffer);
  if (was_empty) write_output();
  if (data_fd >= 0) data_watch.want(true, queue.count() > 0);
  return 1;
}

void Epson_TypeB::on_data(int, int readable, void* card) {
  auto* self = static_cast<Epson_TypeB*>(card);
  if (readable) self->read_input();
  else self->write_output();
}

// A node that fails hard ends the queued job instead of holding its task.
void Epson_TypeB::write_output() {
  while (IoBuffer* b = queue.front()) {
    if (data_fd < 0) return;
    if (b->length > 0) {
      int n = slot_write(data_fd, b->cursor, static_cast<size_t>(b->length));
      if (n < 0) {
        if (errno == EAGAIN) break;
        perror("::write");
        if (lock_owner >= 0) task_post(lock_owner, EV_ABORT);
        if (queue.drop()) data_lost = 1;
        break;
      }
      queue.consume_front(n);
      if (b->length > 0) break;
    }
    queue.finish_front(port, lock_owner);
  }
  if (data_fd >= 0) data_watch.want(true, queue.count() > 0);
}

void Epson_TypeB::read_input() {
  int room = BackChannelRing::kCapacity - back.count();
  int want = room < kSlotReadChunk ? room : kSlotReadChunk;
  if (want <= 0 || data_fd < 0) return;
  uint8_t buffer[kSlotReadChunk];
  int n = slot_read(data_fd, buffer, static_cast<size_t>(want));
  if (n < 0 && errno != EAGAIN) {
    perror("::read");
    data_watch.want(false, queue.count() > 0);
  }
  if (n > 0) back.put(buffer, n);
}

void Epson_TypeB::poll() { dispatch_input(lock_owner); }

int Epson_TypeB::counts_pages() { return strlen(id) > 2 && id[2] == 'P' ? 1 : 0; }

int Epson_TypeB::epson_status_text() {
  if (status_len > 0 && ticks_now() - status_tick < kStatusAge) return status_len;
  if (task_self() < 0) return status_len;
  for (int i = 0; status_busy; ++i) {
    if (i >= kStatusSteps) return status_len;
    task_wait(0, kStatusStep);
  }
  status_busy = true;
  if (mode == kSlotPacket) {
    int n = epson_packet(kStatusPacket, sizeof kStatusPacket);
    if (n > kStatusOffset) {
      status_len = n - kStatusOffset < kSlotStatusMax ? n - kStatusOffset : kSlotStatusMax;
      memcpy(status_buf, reply_data + kStatusOffset, static_cast<size_t>(status_len));
      status_buf[status_len] = '\0';
      status_tick = ticks_now();
    }
  } else if (mode == kSlotD4) {
    EpsonOid oid;
    EpsonMibValue value;
    if (epson_oid(kStatusOid, &oid) && epson_mib_get(0, &oid, &value) == kEpsonOk &&
        value.type == kEpsonOctetString) {
      status_len = value.length < kSlotStatusMax ? value.length : kSlotStatusMax;
      memcpy(status_buf, value.data, static_cast<size_t>(status_len));
      status_buf[status_len] = '\0';
      status_tick = ticks_now();
    }
  }
  status_busy = false;
  return status_len;
}

uint32_t Epson_TypeB::d4_status_word() {
  EpsonOid oid;
  EpsonMibValue value;
  if (!epson_oid(kErrorStateOid, &oid) || epson_mib_get(0, &oid, &value) != kEpsonOk ||
      value.type != kEpsonOctetString || value.length < 1)
    return 0x80;
  uint32_t word = 0;
  for (const ErrorBit& bit : kErrorBits)
    if (value.data[0] & bit.octet) word |= bit.flags;
  return word;
}

int Epson_TypeB::control_text(int item, intptr_t argument) {
  switch (item) {
    case kCtlStatusText: {
      const char* text = mode == kSlotD4 ? kLevel3 : epson_status_flags(status_buf, epson_status_text()).state;
      return put_plain(argument, kStatusTextSize, text, static_cast<int>(strlen(text)));
    }
    case kCtlVendorStatus: {
      int n = epson_status_text();
      return n > 0 ? put_plain(argument, kVendorStatusSize, status_buf, n) : -1;
    }
    case kCtlSystemInfo:
      return put_plain(argument, kStatusTextSize, id, static_cast<int>(strlen(id)));
    case 88: {
      const char* at = strstr(id, "PRG(");
      const char* end = at ? strchr(at, ')') : nullptr;
      if (!end) return -1;
      return put_text(argument, at + 4, static_cast<int>(end - at - 4));
    }
    default: {
      int n = epson_status_text();
      const char* name = epson_paper_source(status_buf, n, item - kTrayItem);
      return name ? put_text(argument, name, static_cast<int>(strlen(name))) : -1;
    }
  }
}

// The items that answer a number: 0 and the number, or -1.
int Epson_TypeB::control_number(int item, int* value) {
  switch (item) {
    case kCtlEpsonStatusWord:
      *value = static_cast<int>(epson_status_word(status_buf, epson_status_text()));
      return 0;
    case 34:
    case 35:
      *value = 0;
      return 0;
    case 50: {
      for (const char* at = strstr(id, "D4"); at; at = strstr(at + 1, "D4"))
        if (at[2] == ',' || at[2] == '\0') return *value = 1, 0;
      return *value = 0, 0;
    }
    case 109:
      *value = counts_pages() ? 8 : 4;
      return 0;
    case 210: {
      int n = 0;
      const char* item_text = nullptr;
      for (int i = 1; (item_text = command_set_item(i, &n)); ++i)
        if (n == 3 && strncmp(item_text, "BDC", 3) == 0) return *value = i + 1, 0;
      return -1;
    }
    case kCtlSlotMode:
      *value = mode;
      return 0;
    default:
      if (item >= kCapacityItem && item < kCapacityItem + kTrays) {
        *value = epson_tray_capacity(status_buf, epson_status_text(), item - kCapacityItem);
        return 0;
      }
      *value = -2;  // 150-154
      return 0;
  }
}

int Epson_TypeB::control(int handle, int item, intptr_t argument) {
  switch (item) {
    case kCtlStatus: {
      if (mode == kSlotD4) {
        if (task_self() >= 0) status = d4_status_word();
      } else {
        status = epson_status_flags(status_buf, epson_status_text()).flags;
      }
      if (argument) *reinterpret_cast<uint32_t*>(argument) = status;
      return 0;
    }
    case kCtlStatusText:
    case kCtlVendorStatus:
    case kCtlSystemInfo:
    case kCtlFirmwareVersion:
      return control_text(item, argument);
    case kCtlEpsonReader:
      return epson_reader_control(&epson_reader, this, item, argument);
    case 33:
    case kCtlEpsonCounter: {
      uint32_t counter = 0;
      if (!epson_counter(status_buf, epson_status_text(), &counter)) return 0;
      if (argument) *reinterpret_cast<uint32_t*>(argument) = counter;
      return 1;
    }
    case 34: case 35: case 50: case 109: case 140: case 141: case 142: case 143: case 144:
    case 150: case 151: case 152: case 153: case 154: case 200: case 210: case 300: {
      int value = 0;
      int r = control_number(item, &value);
      return r < 0 ? r : put_number(argument, value);
    }
    default:
      if (item >= kTrayItem && item < kTrayItem + kTrays) return control_text(item, argument);
      return PeripheralIO::control(handle, item, argument);
  }
}

PeripheralIO* epson_typeb_new(int instance) {
  return new Epson_TypeB(instance, port_of_instance(PORT_SLOT, instance));
}
