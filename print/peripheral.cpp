// The printer port device base: defaults of every operation, the port lock,
// the device ID and the back channel with its listeners.
#include "print/peripheral.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/boards.h"
#include "core/events.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "print/port_config.h"
#include "print/port_mib.h"

namespace {

// The limits are one below the field sizes, which leaves room for the terminator.
constexpr int kModelChars = kShortIdSize - 1;
constexpr int kMakerChars = kShortIdSize - 1;
constexpr int kCommandSetChars = kCommandSetSize - 1;

constexpr int kEmulationEpson = 3;
constexpr int kNoFlag = -1;

// The maker kinds by manufacturer, in the order they are compared.
struct MakerRule {
  const char* manufacturer;
  int maker;
  int edition_a;  // edition flags set to 1 (kNoFlag: none)
  int edition_b;
  bool epson_mib;  // switch the EPSON printer MIB emulation on
};

constexpr MakerRule kMakerRules[] = {
    {"EPSON", kMakerEpson, kNoFlag, kNoFlag, true},
    {"Hewlett-Packard", kMakerHp, kNoFlag, kNoFlag, false},
    {"hp", kMakerHp, kNoFlag, kNoFlag, false},
    {"Dromsel", kMakerDromsel, kNoFlag, kNoFlag, false},
    {"TALDRIX", kMakerLabel, kNoFlag, kNoFlag, false},
    {"Cerner", kMakerLabel, kEditionLabelMaker, kNoFlag, false},
    {"MAX", kMakerLabel, kEditionLabelMaker, kNoFlag, false},
    {"SYSTEM WAVE", kMakerLabel, kEditionLabelMaker, kNoFlag, false},
    {"Okabe Marking Systems", kMakerLabel, kEditionLabelMaker, kNoFlag, false},
    {"move", kMakerLabel, kEditionLabelMaker, kNoFlag, false},
    {"Tally Dascom", kMakerLabel, kEditionLabelMaker, kEditionTally, false},
    {"UTAX", kMakerUtax, kNoFlag, kNoFlag, false},
    {"UTAX_TA", kMakerUtax, kNoFlag, kNoFlag, false},
};

// Makers whose printers keep the label edition's own behaviour off.
constexpr const char* kOwnLabelMakers[] = {"ZYV GMBH", "Zyv Matrix GmbH", "Zyv Laser GmbH"};

// Carries the address of the newest block from operator new to the constructor, which compares it
// with its own address to learn whether the object lives on the heap.
void* last_heap_block;

// The value after the first key found (key1, else key2) up to ';', cut to
// max characters.
template <size_t N>
void id_field(const char* id, const char* key1, const char* key2, size_t max, IdString<N>* out) {
  // key1 is searched through the whole text before key2 is tried. With "MFG:EPSON;MDL:LQ-590;" and
  // key "MDL:" the result is "LQ-590".
  const char* at = strstr(id, key1);
  const char* key = key1;
  if (!at) {
    at = strstr(id, key2);
    key = key2;
  }
  // Emptied before the search result is tested, so a missing key does not leave the previous
  // printer's value behind.
  out->assign("", 0);
  if (!at) return;
  const char* value = at + strlen(key);
  // A last field without ';' runs to the end of the text.
  size_t n = strcspn(value, ";");
  if (n > max) n = max;
  if (n > N - 1) n = N - 1;
  memcpy(out->text, value, n);
  out->text[n] = '\0';
  out->len = n;
}

}  // namespace

// Ends the program when memory runs out, so code that creates a device needs no null check.
void* PeripheralIO::operator new(size_t size) {
  void* block = malloc(size);
  if (!block) {
    fprintf(stderr, "PeripheralIO::new(%zu): out of memory\n", size);
    exit(1);
  }
  last_heap_block = block;
  return block;
}

void PeripheralIO::operator delete(void* block) { free(block); }

// Deletes only objects whose constructor found them in a block from operator new. A device built
// in static storage, like the placeholder, can be passed here and is left alone.
void PeripheralIO::destroy(PeripheralIO* device) {
  if (device && device->heap_self == device) delete device;
}

PeripheralIO::PeripheralIO(int instance_index, int port_index, const char* class_name)
    : lower(this), port(port_index), instance(instance_index), name(class_name) {
  product_flag = board_facts().product_flag ? 1 : 0;
  attach_tick = ticks_now();
  if (last_heap_block == this) heap_self = this;
  // Cleared once used, so a device constructed elsewhere later is not compared with an old block.
  last_heap_block = nullptr;
}

PeripheralIO::~PeripheralIO() { printf("%s %p killme\n", "~PeripheralIO", static_cast<void*>(this)); }

void PeripheralIO::drop_listeners() {
  // The device owns the listeners it accepted, so they must come from new and must not be deleted
  // by whoever added them.
  for (int i = 0; i < listener_count; ++i) delete listeners[i];
  listener_count = 0;
}

void PeripheralIO::attach(PeripheralIO*) {
  // Only the state words are reset. The attached flag is not set here, although detach clears it.
  status = 0;
  status_scratch = 0;
  flush_limit = 0;
}

// Whoever waits on the printer learns it is gone: a write or flush that
// waits without limit would otherwise wait for ever.
void PeripheralIO::detach() {
  // A writer woken by this event tests attached again in write and gives up once it is 0.
  wake_holders(EV_PORT_DONE);
  pjl = nullptr;
  back.clear();
  // A fresh semaphore frees the port whoever held it. Clearing lock_owner as well tells the old
  // holder's close that it has nothing left to release.
  lock = Semaphore{};
  lock_owner = -1;
  drop_listeners();
  input_off = 0;
  flush_limit = 0;
  device_id.assign("", 0);
  model.assign("", 0);
  manufacturer.assign("", 0);
  command_set.assign("", 0);
  attached = 0;
  maker = kMakerNone;
  if (param_values.bonjour) print_hooks.port_names_changed(port);
}

// A task that finds the port busy waits for it, but not forever: detach
// resets the lock, and the holder may wait on a printer that holds.
int PeripheralIO::open(int mode, int) {
  int self = task_self();
  // Without a current task there is nothing that could wait. The open then succeeds only if
  // ready() agrees, and the handle carries kOpenNoLock so that write and close neither wait nor
  // touch the lock.
  if (self < 0) {
    if (!ready(mode & (kOpenRead | kOpenWrite))) return -1;
    mode |= kOpenNoLock;
  } else {
    lock.raise();
    // The count is raised before it is tested, so a value above 1 means another task came first
    // and this one has to wait its turn.
    if (lock.count() > 1 && !lock.wait(kPortLockWait)) return -1;
    lock_owner = self;
  }
  // The handle is made of the mode bits themselves, which is why read, write and close can test it
  // for kOpenRead, kOpenWrite and kOpenNoLock.
  if (mode & (kOpenRead | kOpenWrite)) return mode & kOpenModeMask;
  // A mode with neither read nor write is refused, and the lock just taken has to be given back.
  if (!(mode & kOpenNoLock)) {
    lock.signal();
    lock_owner = -1;
  }
  return -1;
}

// Never waits, since the timeout is ignored: it returns the bytes at hand, 0 when there are none,
// and -1 for a handle not opened for reading.
int PeripheralIO::read(int handle, uint8_t* buffer, int length, Ticks) {
  if (handle <= 0 || !(handle & kOpenRead)) return -1;
  int n = 0;
  while (n < length && back.count() > 0) buffer[n++] = back.take_byte();
  if (back.count() == 0) back.clear();
  return n;
}

// On 1 the buffer has been handed to enqueue and the caller must not use it again. On 0 it still
// belongs to the caller, who has to release it, as Sink::flush does after a failed port_write.
int PeripheralIO::write(int handle, IoBuffer* buffer, Ticks timeout) {
  if (handle <= 0 || !(handle & kOpenWrite)) return 0;
  while (attached) {
    if (enqueue(buffer)) return 1;
    if (handle & kOpenNoLock) return 0;  // cannot wait; the buffer stays with the caller
    uint32_t got = task_wait(EV_PORT_DONE | EV_ABORT, timeout);
    // The wait has taken the abort event, so it is posted again for the caller to notice.
    if (got & EV_ABORT) task_post(task_self(), EV_ABORT);
    // Only EV_PORT_DONE on its own leads to another try. Done together with abort ends the write,
    // as does a timeout.
    if (got != EV_PORT_DONE) return 0;
  }
  return 0;
}

// True only for a locked write handle on an attached printer; without a printer there is nothing
// to wait for.
bool PeripheralIO::close_flushes(int handle) const {
  return handle > 0 && !(handle & kOpenNoLock) && attached && (handle & kOpenWrite);
}

void PeripheralIO::close(int handle) {
  if (handle <= 0) return;
  // This stands before the test for kOpenNoLock, so it applies to handles opened without a task
  // too.
  if ((handle >> 8) == 1) back.clear();
  if (handle & kOpenNoLock) return;
  // The flush runs while the lock is still held, so no other task can send data in between. Its
  // limit is the one last set through kCtlFlushLimit.
  if (close_flushes(handle)) flush(flush_limit);
  // A detach in between has freed the lock already; releasing it again
  // would let two tasks hold the port.
  if (lock_owner != task_self()) return;
  lock.signal();
  lock_owner = -1;
}

// The argument is a pointer to fill for the status and device ID items, but the value itself for
// the flush limit. A null pointer is accepted and simply leaves nothing stored.
int PeripheralIO::control(int, int item, intptr_t argument) {
  switch (item) {
    case kCtlStatus:
      if (argument) *reinterpret_cast<uint32_t*>(argument) = kStatusNoSelect;
      return 0;
    case kCtlDeviceId:
      // Hands out the device's own text, not a copy, so it changes with set_device_id and detach.
      if (argument) *reinterpret_cast<const char**>(argument) = device_id.c_str();
      return 0;
    case kCtlFlushLimit:
      flush_limit = static_cast<Ticks>(argument);
      return 0;
    default:
      return -1;
  }
}

void PeripheralIO::poll() {}
int PeripheralIO::online() { return 0; }
int PeripheralIO::busy() { return 0; }
int PeripheralIO::max_send_size() { return kDefaultTransferSize; }
int PeripheralIO::max_recv_size() { return kDefaultTransferSize; }
int PeripheralIO::has_snmp() { return 0; }
// Looks for the word anywhere in the command set, so the answer is 0 until scan_device_id has
// filled that in, and again after detach.
int PeripheralIO::has_own_services() { return strstr(command_set.c_str(), "VELM") != nullptr; }
int PeripheralIO::snmp_get(SnmpOid*, SnmpValue*) { return kSnmpNoSuchName; }
int PeripheralIO::snmp_getnext(SnmpOid*, SnmpValue*) { return kSnmpNoSuchName; }
int PeripheralIO::snmp_set(SnmpOid*, SnmpValue*) { return kSnmpNoSuchName; }
int PeripheralIO::has_http() { return 0; }
Socket* PeripheralIO::channel_socket(int) { return nullptr; }
// With this default, open fails when there is no current task; a device that can be opened that
// way must override it.
int PeripheralIO::ready(int) { return 0; }
int PeripheralIO::open_socket(int, Ticks, int) { return -1; }
void PeripheralIO::flush(Ticks) {}
int PeripheralIO::drain(int) { return 0; }
int PeripheralIO::vendor_start(int) { return 0; }
int PeripheralIO::can_splice() { return 0; }
int PeripheralIO::counts_pages() { return 1; }

// Throws the data away but reports success. Releasing the buffer keeps the rule that write relies
// on: after 1 the caller no longer owns it.
int PeripheralIO::enqueue(IoBuffer* buffer) {
  printf("DummyWrite\n");
  buffer->release();
  return 1;
}

// Ownership passes to the device only on 1. On 0, for a null listener or a full list, the caller
// keeps it.
int PeripheralIO::add_listener(PortListener* listener) {
  if (!listener || listener_count >= kMaxListeners) return 0;
  listeners[listener_count++] = listener;
  return 1;
}

void PeripheralIO::dispatch_input(int owner_task) {
  // Tested before take_new, so input that arrives while this is set stays in the ring as new data.
  if (input_off) return;
  InputChunk region;
  if (!back.take_new(&region)) return;
  IoBuffer view = IoBuffer::view(region.data, region.length);
  // The listeners share one view in the order they were added, so what one removes from it is not
  // seen by the next.
  for (int i = 0; i < listener_count; ++i) listeners[i]->input(&view);
  if (owner_task >= 0) {
    task_post(owner_task, EV_PORT_INPUT);
    keep_region(region, view);
  } else {
    back.clear();  // the listeners have seen it; nobody else wants it
  }
  view.release();
}

// Keep what the listeners left of a region for the owner's reads. Bytes
// received after the region (the part of wrapped data not yet handed out)
// are set aside and stored again behind it, so a cut never eats them.
void PeripheralIO::keep_region(InputChunk region, const IoBuffer& view) {
  // Nothing was taken, so the bytes can stay where they are in the ring and only need to be
  // recorded for next_input. An empty region gets no record.
  if (view.cursor == region.data && view.length == region.length) {
    if (region.length > 0) back.record_chunk(region.data, region.length);
    return;
  }
  // One static buffer serves every device, so two tasks must not be in this method at the same
  // time.
  static uint8_t later[BackChannelRing::kCapacity];
  const uint8_t* end = region.data + region.length;
  if (end == back.buffer_end()) end = back.buffer_start();
  const uint8_t* write = back.write_pos();
  int ring_size = static_cast<int>(back.buffer_end() - back.buffer_start());
  int after = static_cast<int>(write - end);
  // A negative distance means the write position has wrapped. In a ring of 1000 with end at 900
  // and write at 100, -800 becomes 200 bytes.
  if (after < 0) after += ring_size;
  for (int i = 0; i < after; ++i) {
    const uint8_t* p = end + i;
    if (p >= back.buffer_end()) p -= ring_size;
    later[i] = *p;
  }
  // Removes the region and everything behind it, to be stored again in order. With a region of 10,
  // 4 later bytes and 6 left by the listeners, 14 are dropped, then 6 and 4 are put back.
  back.drop_tail(region.length + after);
  // The view still points into the ring being refilled. For a piece of the region this works
  // because the copy runs forward and each byte is read before its place is overwritten.
  for (int i = 0; i < view.length && back.count() < BackChannelRing::kCapacity; ++i) {
    back.put_byte(view.cursor[i]);
  }
  // The kept bytes may wrap around the end of the ring and then form more than one chunk, hence
  // the loop.
  InputChunk kept;
  while (back.take_new(&kept)) back.record_chunk(kept.data, kept.length);
  // Stored only after the loop above, so these bytes stay new and the next dispatch_input shows
  // them to the listeners.
  back.put(later, after);
}

// The view points into the ring and is not a copy. The caller passes it to read_done when
// finished, which frees the space up to the view's end.
int PeripheralIO::next_input(IoBuffer* view) {
  InputChunk chunk;
  if (!back.take_chunk(&chunk)) return 0;
  *view = IoBuffer::view(chunk.data, chunk.length);
  return 1;
}

void PeripheralIO::read_done(const IoBuffer* view) {
  back.consume_to(view->cursor + view->length);
  if (back.count() == 0) back.clear();
}

int PeripheralIO::open_print() {
  if (kind == kKindDot4) return open(kOpenWrite, kServicePrint);
  if (kind != kKindParallel) return open(kOpenWrite, kServiceDefault);
  // The port number is checked before it indexes the parameters; a port outside the range is
  // opened without ECP.
  int ecp = port >= 0 && port < kPortCount ? param_values.pp[port].ecp : 0;
  int handle = open(kOpenWrite, ecp);
  // A printer that refuses the ECP open gets a second try with the default service.
  if (handle <= 0 && ecp) handle = open(kOpenWrite, kServiceDefault);
  return handle;
}

// Items count from 1, and 0 stands for "Unknown". For "PCL,ESC/P", item 2 is "ESC/P" with length 5
// and item 3 is null. The text is not cut at the comma, so callers must use the length, which is
// not set when null is returned.
const char* PeripheralIO::command_set_item(int n, int* length) const {
  static constexpr char kUnknown[] = "Unknown";
  if (n == 0) {
    *length = static_cast<int>(sizeof kUnknown - 1);
    return kUnknown;
  }
  const char* item = command_set.c_str();
  if (n < 1 || !*item) return nullptr;
  for (int i = 1; i < n; ++i) {
    item = strchr(item, ',');
    if (!item) return nullptr;
    ++item;
  }
  *length = static_cast<int>(strcspn(item, ","));
  return item;
}

// Only stores the text. The model, command set, manufacturer and maker follow when scan_device_id
// is called.
void PeripheralIO::set_device_id(const char* text) { device_id.assign(text, kDeviceIdSize - 1); }

// The whole name must match, ignoring case, and the first match ends the search. An unknown
// manufacturer leaves maker unchanged. Edition flags are only ever set here, so they stay on after
// the printer is detached.
void PeripheralIO::apply_maker(const char* mfg) {
  for (const MakerRule& rule : kMakerRules) {
    if (strcasecmp(mfg, rule.manufacturer) != 0) continue;
    maker = rule.maker;
    if (rule.edition_a != kNoFlag) edition_flags[rule.edition_a] = 1;
    if (rule.edition_b != kNoFlag) edition_flags[rule.edition_b] = 1;
    if (rule.epson_mib) print_hooks.snmp_set_emulation(kEmulationEpson, 1);
    return;
  }
}

void PeripheralIO::scan_device_id() {
  const char* id = device_id.c_str();
  // An empty ID changes nothing, so earlier fields and flags stay as they were.
  if (!*id) return;
  id_field(id, "MDL:", "MODEL:", kModelChars, &model);
  id_field(id, "CMD:", "COMMAND SET:", kCommandSetChars, &command_set);
  id_field(id, "MFG:", "MANUFACTURER:", kMakerChars, &manufacturer);
  apply_maker(manufacturer.c_str());
  // This needs the maker found by apply_maker just before. The OEM case also comes first: the
  // label edition's branch is not reached when it applies.
  if (edition_flags[kEditionOem] && maker != kMakerLabel) {
    edition_flags[kEditionLabelMaker] = 1;
  } else if (edition_flags[kEditionLabel]) {
    bool own = false;
    // Unlike apply_maker, this comparison is case-sensitive.
    for (const char* m : kOwnLabelMakers) own = own || strcmp(manufacturer.c_str(), m) == 0;
    edition_flags[kEditionLabelOwn] = own ? 0 : 1;
  }
  // Announced last, when the new model and manufacturer are in place.
  if (param_values.bonjour) print_hooks.port_names_changed(port);
}

PeripheralIO* peripheral_placeholder() {
  alignas(PeripheralIO) static unsigned char storage[sizeof(PeripheralIO)];
  // The global placement form is needed because the class's own operator new would allocate from
  // the heap. The object is built on the first call, and its destructor is not run at exit.
  static PeripheralIO* device = ::new (storage) PeripheralIO(0, 0, "");
  return device;
}
