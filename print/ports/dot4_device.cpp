// The IEEE 1284.4 transport as a port device: attach on a raw port with
// the printer services found by maker, open and close of services as
// channels, reads and writes in packets paced by credit, the keep-alive of
// online, and variant B's SNMP over the management channel.
#include <cstring>
#include <initializer_list>

#include "core/kernel.h"
#include "print/port_config.h"
#include "print/port_mib.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/epson_status.h"
#include "print/ports/ieee1284_ppdev.h"

namespace {

constexpr int kCreditWanted = 16;
constexpr Ticks kCreditSleep = 100;
constexpr Ticks kEcpSettle = 4;
constexpr Ticks kDrainStep = 1;
constexpr Ticks kDetachWriteLimit = 10;
// The wake-up byte goes out while the port monitor stacks the transport,
// with no job behind it.
constexpr Ticks kWakeByteLimit = 30000;
constexpr int kEchoSize = 2560;
constexpr int kSocket112 = 112;
constexpr int kMaxSocketId = 127;
constexpr int kLastScanSocket = 254;
constexpr int kNoSocket = -1;

// The names of the printer services by maker; HP printers are scanned by
// name, the others asked by name.
struct ServiceNames {
  int maker;
  const char* names[kSvcCount];  // by Dot4Service; null: not looked up
};

constexpr ServiceNames kServiceTable[] = {
    {kMakerHp, {"PRINT", "HP-MESSAGE", nullptr, nullptr, "ECHO", "HP-SCAN", nullptr, nullptr}},
    {kMakerEpson, {"EPSON-DATA", "EPSON-MIB", nullptr, nullptr, "ECHO", nullptr, nullptr, "EPSON-CTRL"}},
    {kMakerLabel,
     {"VELM-PRINT", "VELM-SNMP-H2P", "VELM-SNMP-P2H", "VELM-TRAP-P2H", "ECHO", nullptr, "VELM-HTTP", nullptr}},
    {kMakerNone, {"PRINT", "SNMP", nullptr, nullptr, "ECHO", nullptr, nullptr, nullptr}},
};

const ServiceNames& services_of(int maker) {
  for (const ServiceNames& row : kServiceTable)
    if (row.maker == maker) return row;
  return kServiceTable[sizeof kServiceTable / sizeof kServiceTable[0] - 1];
}

// Which service slot a service code of open names, and the channel's size.
struct ServiceCode {
  int code;
  int slot;  // Dot4Service, or kNoSocket for a fixed socket
  int socket;
  int size;  // 0: the default size
};

constexpr ServiceCode kServiceCodes[] = {
    {kServiceMib, kSvcMgmt, 0, 0},          {kServicePrint, kSvcPrint, 0, 0},
    {kServiceEcho, kSvcEcho, 0, kEchoSize}, {kServiceScan, kSvcScan, 0, 0},
    {kServiceControl, kSvcControl, 0, 0},   {kServiceSocket112, kNoSocket, kSocket112, 0},
    {kServiceHttp, kSvcHttp, 0, 0},         {kServiceSnmpP2H, kSvcSnmpP2H, 0, 0},
    {kServiceTrapP2H, kSvcTrapP2H, 0, 0},
};

int clamp_size(int size) { return size < kDot4MaxChannelSize ? size : kDot4MaxChannelSize; }

void nap(Ticks ticks) {
  if (task_self() >= 0) task_wait(0, ticks);
}

int handle_of(const Ieee1284_Dot4* t, const Dot4Channel* c) { return t->channel_index(c) + 1; }

// A printer with a management service has its MIB subtrees served through
// it: HP by PML, EPSON by its printer MIB, the VELM family by its own agent.
void switch_emulations(int maker) {
  constexpr int kEmulationPml = 1, kEmulationEpson = 3, kEmulationVelm = 5, kEmulationOwnAgent = 10;
  switch (maker) {
    case kMakerHp: print_hooks.snmp_set_emulation(kEmulationPml, 1); break;
    case kMakerEpson: print_hooks.snmp_set_emulation(kEmulationEpson, 1); break;
    case kMakerLabel:
      print_hooks.snmp_set_emulation(kEmulationVelm, 1);
      print_hooks.snmp_set_emulation(kEmulationOwnAgent, 1);
      break;
    default: break;
  }
}

}  // namespace

// The socket id of a service code and the channel's sizes; 0 when the
// printer offers no such service.
int Ieee1284_Dot4::service_socket(int service, Dot4Channel* c) {
  if (service >= 1 && service <= kMaxSocketId) return service;
  for (const ServiceCode& row : kServiceCodes) {
    if (row.code != service) continue;
    int id = row.slot == kNoSocket ? row.socket : service_ids[row.slot];
    if (service == kServicePrint) {
      c->max_out = clamp_size(lower->max_send_size());
      c->max_in = clamp_size(lower->max_recv_size());
    } else if (row.size) {
      c->max_out = c->max_in = row.size;
    }
    if (service == kServiceControl) c->psid = id;
    return id;
  }
  return 0;
}

void Ieee1284_Dot4::look_up_services() {
  const ServiceNames& row = services_of(lower->maker == kMakerLabel || lower->maker == kMakerEpson ||
                                                lower->maker == kMakerHp
                                            ? lower->maker
                                            : kMakerNone);
  Dot4Channel* tc = transaction_channel;
  if (lower->maker != kMakerHp) {
    for (int s = 0; s < kSvcCount; ++s)
      if (row.names[s]) service_ids[s] = get_socket_id(tc, row.names[s]);
    return;
  }
  for (int id = 1; id <= kLastScanSocket; ++id) {
    const char* name = get_service_name(tc, id);
    if (!name) continue;
    for (int s = 0; s < kSvcCount; ++s)
      if (row.names[s] && !service_ids[s] && strcmp(name, row.names[s]) == 0) service_ids[s] = id;
  }
}

void Ieee1284_Dot4::fail_attach(Dot4Channel* tc) {
  attached = 0;
  channel_release(tc, true);
  if (lower_handle_ > 0) lower->close(lower_handle_);
  lower_handle_ = -1;
  lower->input_off = 0;
  lower = peripheral_placeholder();
  sending_ = 0;
}

// HP printers on a parallel port reach the link through ECP channel
// addresses; a dummy byte on the second one wakes it.
static void select_ecp_channels(PeripheralIO* l, int handle, const int addresses[2]) {
  l->control(handle, kCtlEcpChannel, addresses[0] & 0x7F);
  nap(kEcpSettle);
  if (addresses[1]) {
    l->control(handle, kCtlEcpChannel, addresses[1] & 0x7F);
    nap(kEcpSettle);
    IoBuffer zero;
    if (zero.alloc(1)) {
      zero.cursor[0] = 0;
      zero.length = 1;
      if (!l->write(handle, &zero, kWakeByteLimit)) zero.release();
      l->flush(kWakeByteLimit);
    }
    l->control(handle, kCtlEcpChannel, addresses[0] & 0x7F);
    nap(kEcpSettle);
  }
}

void Ieee1284_Dot4::attach(PeripheralIO* lower_device) {
  Inside inside(this);
  PeripheralIO::attach(lower_device);
  drain_replies();
  if (!lower_device || lower_device == peripheral_placeholder()) return;
  for (int& id : service_ids) id = 0;
  transaction_channel = nullptr;
  header_pending_ = false;
  link_error = 0;
  lower_write_timeout_ = 0;
  lower = lower_device;
  sending_ = 1;
  bool hp_parallel = lower->maker == kMakerHp && lower->kind == kKindParallel;
  lower_handle_ = lower->open(kOpenRead | kOpenWrite, hp_parallel ? 1 : kServiceDefault);
  if (lower_handle_ <= 0) return fail_attach(nullptr);
  if (hp_parallel) select_ecp_channels(lower, lower_handle_, ecp_address_);
  lower->input_off = 1;  // the back channel is ours to read now
  port = lower->port;
  instance = lower->instance;
  sending_ = 0;
  Dot4Channel* tc = channel_alloc(0);
  transaction_channel = tc;
  if (!tc || !init(tc)) return fail_attach(tc);
  look_up_services();
  // Before the link counts as attached, so that no user finds the subtrees
  // still served locally.
  if (service_ids[kSvcMgmt]) switch_emulations(lower->maker);
  attached = 1;
  int h = open(kOpenWrite, kServicePrint);
  if (h > 0) close(h);
  if (h <= 0 && h != -2) return fail_attach(tc);
  if (service_ids[kSvcMgmt]) {
    h = open(kOpenRead | kOpenWrite, kServiceMib);
    if (h > 0) close(h);
    if (!mgmt_channel) return fail_attach(tc);
  }
  tc->owner = -1;
  set_device_id(lower->device_id.c_str());
  model = lower->model;
  manufacturer = lower->manufacturer;
  command_set = lower->command_set;
  maker = lower->maker;
  alert_status = printer_has_alert_table() ? 1 : 0;
  if (alert_status) rebuild_alert_status();
}

// The owners of channels are told to stop, and every other task inside the
// transport is cancelled, again at each step as a wait may have taken the
// cancel already, until none is left. Every wait inside ends on a cancel or
// at a limit of its own, and none waits on the port monitor.
void Ieee1284_Dot4::cancel_users() {
  for (int i = 0; i < list_count_; ++i) {
    Dot4Channel* c = list_[i];
    if (c->owner < 0 || c->owner == task_self()) continue;
    task_post(c->owner, EV_ABORT);
    c->closing = 1;
  }
  while (task_self() >= 0 && cancel_callers()) nap(kDrainStep);
}

bool Ieee1284_Dot4::cancel_callers() {
  bool any = false;
  for (int id = 0; id < kMaxTasks; ++id) {
    if (!inside_[id] || id == task_self()) continue;
    task_post(id, EV_ABORT);
    any = true;
  }
  return any;
}

void Ieee1284_Dot4::detach() {
  epson_reader_drop(&epson_reader_);
  lower_write_timeout_ = kDetachWriteLimit;
  uint8_t was = attached;
  attached = 0;  // nobody gets in meanwhile
  cancel_users();
  attached = was;
  bool writable = lower != peripheral_placeholder() && (!lower->attached || lower->ready(kOpenWrite));
  if (attached && transaction_channel && writable && task_self() >= 0) {
    close_channel(print_channel);
    close_channel(mgmt_channel);
    exit_link(transaction_channel);
  }
  attached = 0;
  cancel_users();  // whoever came in while the link was closed
  if (lower_handle_ > 0) {
    lower->control(lower_handle_, kCtlFlushLimit, kDetachWriteLimit);
    lower->close(lower_handle_);
  }
  lower_handle_ = -1;
  if (lower != peripheral_placeholder()) {
    lower->input_off = 0;
    lower->detach();
  }
  lower = peripheral_placeholder();
  while (list_count_ > 0) channel_release(list_[0], true);
  if (grant_pending_) transaction_lock_.signal();
  grant_pending_ = 0;
  header_pending_ = false;
  link_error = 0;
  PeripheralIO::detach();
  sending_ = 0;
  lower_write_timeout_ = 0;
}

// A kept channel (print or management) that is free goes to the caller.
static int take_kept(Dot4Channel* c, int handle) {
  if (c->owner >= 0 && task_slot(c->owner) && task_slot(c->owner)->state != TASK_FREE) return -1;
  c->owner = task_self();
  return handle;
}

int Ieee1284_Dot4::open(int, int service) {
  Inside inside(this);
  drain_replies();
  if (!attached || task_self() < 0) return -1;
  if (service == kServicePrint) return start_print_session(open_service(service));
  return open_service(service);
}

// What the lower device drops from now until the print channel's close
// is the session's data: it carries the packets of every channel, and the
// print channel has one user at a time.
int Ieee1284_Dot4::start_print_session(int handle) {
  if (handle > 0) lower->data_lost = 0;
  return handle;
}

int Ieee1284_Dot4::open_service(int service) {
  if (service == kServicePrint && print_channel) return take_kept(print_channel, handle_of(this, print_channel));
  if (service == kServiceMib && mgmt_channel) return take_kept(mgmt_channel, handle_of(this, mgmt_channel));
  if (service == kServiceHttp && http_channel) return -1;
  Dot4Channel* c = channel_alloc(-1);
  if (!c) return -1;
  int id = service_socket(service, c);
  if (id <= 0 || !post_receive(c)) {
    channel_release(c, true);
    return -1;
  }
  c->ssid = id;
  // The print channel is ours from here on: another user of the print
  // service opening while OpenChannel waits finds it taken, rather than
  // opening a second channel whose data would mix with ours.
  if (id == service_ids[kSvcPrint] && !print_channel) print_channel = c;
  int result = open_channel(c);
  if (result != 0) {
    channel_release(c, true);
    return result == 1 ? -2 : -1;
  }
  if (id == service_ids[kSvcMgmt] && !mgmt_channel) mgmt_channel = c;
  if (service == kServiceHttp && variant_ == Dot4Variant::kB) http_channel = c;
  return handle_of(this, c);
}

// The print channel of an HP printer on a parallel or serial port and the
// management channel stay open between users. The printer's maker is the
// lower device's: attach opens and closes the print channel before it copies
// the maker, and that channel is kept too.
void Ieee1284_Dot4::close(int handle) {
  Inside inside(this);
  Dot4Channel* c = channel_of(handle);
  if (c && c == print_channel && c->owner == task_self()) end_print_session(c);
  if (!attached || !channel_check(c)) return;
  if (c == print_channel) {
    if (lower->maker == kMakerHp && lower->kind != kKindUsb) {
      c->owner = -1;
      return;
    }
  }
  if (c == mgmt_channel) {
    c->owner = -1;
    return;
  }
  close_channel(c);
  channel_release(c, false);
}

// The packets we took are not printed until the lower device has sent
// them: wait for that as a raw port's close does, then report what it
// dropped meanwhile (a USB port gives up on a failed or unplugged
// printer) as the session's loss. A link that went down under the session,
// before or while it waited, took what the printer had not printed yet.
void Ieee1284_Dot4::end_print_session(Dot4Channel* c) {
  if (attached && channel_check(c)) credit(c, 0);
  lower->flush(lower->flush_limit);
  if (lower->data_lost || !attached || !channel_check(c)) data_lost = 1;
}

int Ieee1284_Dot4::read(int handle, uint8_t* buffer, int length, Ticks timeout) {
  Inside inside(this);
  Dot4Channel* c = channel_of(handle);
  if (!channel_check(c)) return -1;
  Ticks limit = timeout > 0 ? timeout : kDot4PeerWait;
  while (c->ring_count == 0) {
    if (c->close_requested) return -1;
    c->state = kDot4StateIdle;
    uint32_t ev = task_wait(EV_PORT_INPUT | EV_ABORT, limit);
    if (ev & EV_ABORT || !channel_check(c)) return -1;
    if (!(ev & EV_PORT_INPUT)) return 0;
  }
  IoBuffer& b = c->ring[c->ring_read];
  int n = length < b.length ? length : b.length;
  memcpy(buffer, b.cursor, static_cast<size_t>(n));
  b.cursor += n;
  b.length -= n;
  if (b.length == 0) {
    IoBuffer done = b;
    c->ring_read = (c->ring_read + 1) % kDot4RingSlots;
    --c->ring_count;
    done.cursor = done.base;
    done.length = c->max_in;
    c->posted[c->posted_count++] = done;
    ++c->credit_owed;
  }
  return n;
}

// Credit for one more packet: sleep once for a grant asked for before, then
// ask again. -1 when the channel went away.
int Ieee1284_Dot4::wait_credit(Dot4Channel* c) {
  if (c->credit_requested) {
    c->state = kDot4StateCredit;
    uint32_t ev = task_wait(EV_DOT4_CREDIT | EV_ABORT, kCreditSleep);
    c->state = kDot4StateIdle;
    if (ev & EV_ABORT) {
      task_post(task_self(), EV_ABORT);  // the close's flush must not wait either
      return -1;
    }
    if (c->send_credit > 0) return c->send_credit;
    c->credit_requested = 0;
  }
  if (!credit_request(c, kCreditWanted)) return attached && lower->attached ? 0 : -1;
  c->credit_requested = c->send_credit == 0;
  return c->send_credit;
}

// Header from the pool and the chunk go out back to back under the
// transaction lock, so that no other packet gets between them.
int Ieee1284_Dot4::write_chunk(Dot4Channel* c, IoBuffer* chunk, uint8_t control, bool last) {
  Dot4Packet* p = dot4_pool().take();
  if (!p) return -1;  // the caller yields and tries again
  Dot4Header h = {static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid),
                  static_cast<uint16_t>(chunk->length + kDot4HeaderSize), static_cast<uint8_t>(c->credit_owed), control};
  dot4_put_header(p->bytes, h);
  IoBuffer head;
  head.base = head.cursor = p->bytes;
  head.length = kDot4HeaderSize;
  head.capacity = Dot4Packet::kBytes;
  head.flags = kBufDot4;
  if (!transaction_lock_.acquire(transaction_timeout)) {
    head.release();
    return 0;
  }
  sending_ = 1;
  int ok = lower->write(lower_handle_, &head, lower_write_timeout_);
  if (!ok) head.release();
  IoBuffer body = last ? *chunk : IoBuffer::view(chunk->cursor, chunk->length);
  ok = ok && lower->write(lower_handle_, &body, lower_write_timeout_);
  sending_ = 0;
  transaction_lock_.signal();
  if (!ok) return 0;
  c->credit_owed = 0;
  --c->send_credit;
  return 1;
}

// Chunks but the last are views of the caller's buffer; the last carries
// its ownership, so the lower device releases it behind the others. On
// failure the caller keeps the unsent rest, after the queued views are out.
int Ieee1284_Dot4::write(int handle, IoBuffer* buffer, Ticks timeout) {
  Inside inside(this);
  Dot4Channel* c = channel_of(handle);
  if (!channel_check(c)) return 0;
  uint8_t control = maker == kMakerEpson && c->ssid == service_ids[kSvcControl] ? 1 : 0;
  if (buffer->length == 0) return lower->write(lower_handle_, buffer, lower_write_timeout_);
  Ticks start = ticks_now();
  bool queued = false;
  while (buffer->length > 0) {
    bool failed = !attached || !lower->attached || (timeout > 0 && ticks_now() - start >= timeout);
    if (!failed && c->send_credit <= 0) {
      failed = wait_credit(c) < 0;
      if (!failed) continue;
    }
    int n = buffer->length < c->max_out ? buffer->length : c->max_out;
    bool last = n == buffer->length;
    IoBuffer chunk = *buffer;
    chunk.length = n;
    int sent = failed ? 0 : write_chunk(c, &chunk, control, last);
    if (sent < 0) {
      task_yield();
      continue;
    }
    if (!sent) {
      if (queued) lower->flush(0);  // the lower device lets go of the views
      return 0;
    }
    if (last) return 1;
    queued = true;
    buffer->cursor += n;
    buffer->length -= n;
  }
  return 1;
}

int Ieee1284_Dot4::online() {
  Inside inside(this);
  if (!attached) return 0;
  int on = lower->online();
  if (!on) return 0;
  if (lower->busy()) return on;
  if (!transaction_channel) return 0;
  if (!credit(transaction_channel, 0)) attached = 0;  // the keep-alive went unanswered
  return attached;
}

int Ieee1284_Dot4::ready(int mode) {
  Inside inside(this);
  if (lower == peripheral_placeholder() || !lower->attached || !lower->ready(mode)) return 0;
  if (!print_channel || !(mode & kOpenWrite)) return 0;
  if (print_channel->send_credit > 0) return 1;
  if (print_channel->owner != task_self() || task_self() < 0) return 0;
  return wait_credit(print_channel) > 0;
}

int Ieee1284_Dot4::open_socket(int socket_id, Ticks timeout, int no_alloc) {
  Inside inside(this);
  if (socket_id < 1 || socket_id > kMaxSocketId || task_self() < 0) return -1;
  Dot4Channel* mine = nullptr;
  if (!no_alloc) {
    mine = channel_alloc(socket_id);
    if (!mine) return -1;
    mine->state = kDot4StateAwaitOpen;
  }
  int64_t v = task_receive(kDot4KeyOpened, timeout > 0 ? timeout : kDot4PeerWait);
  Dot4Channel* c = v >= 0 && v < kDot4Channels ? channel_of(static_cast<int>(v) + 1) : nullptr;
  if (!c) {
    channel_release(mine, true);
    return -1;
  }
  c->state = kDot4StateIdle;
  post_receive(c);
  if (c->credit_owed > 0 && credit(c, c->credit_owed)) c->credit_owed = 0;
  return handle_of(this, c);
}

int Ieee1284_Dot4::control(int handle, int item, intptr_t argument) {
  Inside inside(this);
  switch (item) {
    case kCtlServiceName: {
      auto* q = reinterpret_cast<Dot4ServiceName*>(argument);
      Dot4Channel* tc = transaction_channel;
      if (!q || !tc || task_self() < 0) return -1;
      q->name = get_service_name(tc, q->socket_id);
      return q->name ? 0 : -1;
    }
    case kCtlVendorStatus:
    case kCtlEpsonReader:
      return epson_reader_control(&epson_reader_, this, item, argument);
    case kCtlStatus:
      if (lower->kind == kKindUsb) return lower->control(lower_handle_, item, argument);
      if (!alert_status) {
        lower->control(lower_handle_, item, argument);
        return 0;
      }
      // Only a task may wait for the printer's answers.
      if (task_self() >= 0) rebuild_alert_status();
      if (argument) *reinterpret_cast<uint32_t*>(argument) = status;
      return 0;
    default:
      return lower->control(handle > 0 ? lower_handle_ : handle, item, argument);
  }
}

int Ieee1284_Dot4::snmp_operation(uint8_t pdu_type, SnmpOid* oid, SnmpValue* value) {
  if (variant_ != Dot4Variant::kB) return kSnmpNoSuchName;
  Inside inside(this);
  int h = open(kOpenRead | kOpenWrite, kServiceMib);
  if (h <= 0) return kSnmpNoSuchName;
  int result = snmp_exchange(h, pdu_type, oid, value);
  close(h);
  return result;
}

int Ieee1284_Dot4::snmp_get(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduGet, oid, value); }
int Ieee1284_Dot4::snmp_getnext(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduGetNext, oid, value); }
int Ieee1284_Dot4::snmp_set(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduSet, oid, value); }
