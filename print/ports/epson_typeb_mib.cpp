// The printer-slot card in D4 mode: requests on the MIB node, the printer's
// traps with their actions ("epson_trap"), the opening of the IEEE 1284.4
// print path ("epson_open_print") and the start-up writes to the printer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "net/address.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_mib.h"
#include "print/ports/epson_typeb.h"

namespace {

constexpr int kTaskStackUnits = 2048;
constexpr int kStatusPageStackUnits = 1024;
constexpr Ticks kChannelStep = 25;
constexpr int kChannelSteps = 400;   // another request holding the channel for 10 s is given up
constexpr Ticks kReplyStep = 100;
constexpr int kReplySteps = 10;      // a printer silent for 10 s fails the request
constexpr Ticks kTrapWait = 1000;
constexpr int kNodeTries = 10;
constexpr Ticks kNodeStep = 100;
constexpr Ticks kPathWait = 100;
// Each round can wait 100 ticks for the trap and another 100 after taking the request back, so 20
// rounds come to about 4000 ticks plus the time of the requests.
constexpr int kPathRounds = 20;
constexpr int kControlRead = 64;
constexpr uint8_t kTrapAck[] = {0xC2, 0x00};
constexpr int kRequestRoom = 1024;
// In an SNMPv1 trap the generic number 6 means enterprise specific, and only then does the
// specific number carry a meaning.
constexpr int kGenericEnterprise = 6;
constexpr int kSpecificStatusPage = 5;

constexpr char kCard[] = "1.3.6.1.4.1.1248.1.3.2.1";  // the card's objects in the printer
constexpr char kPrintPath[] = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0";
constexpr char kDeviceIdOid[] = "1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1";

enum class TrapAction { kNone, kStatusPage, kAddress, kAddressFrom, kMask, kGateway, kPrintPath };
// Ties an OID in a trap to what the card does about it. A row with kNone has the same effect as an
// OID that is not in the table.
struct TrapRow {
  const char* oid;
  TrapAction action;
};
constexpr TrapRow kTrapRows[] = {
    {"1.3.6.1.2.1.43.18.2", TrapAction::kNone},
    {"1.3.6.1.4.1.1248.1.3.2.1.5", TrapAction::kStatusPage},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0", TrapAction::kAddress},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.2.0", TrapAction::kAddressFrom},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.4.0", TrapAction::kMask},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.5.0", TrapAction::kGateway},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.2.2.0", TrapAction::kNone},
    {"1.3.6.1.4.1.1248.1.3.2.1.2.2", TrapAction::kPrintPath},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.3.2.0", TrapAction::kNone},
};
constexpr int kTrapRowCount = sizeof kTrapRows / sizeof kTrapRows[0];

constexpr const char* kAddressSwitches[] = {"ip_bootp", "ip_dhcp", "ip_zconf"};

void trap_entry(intptr_t card, intptr_t) {
  reinterpret_cast<Epson_TypeB*>(card)->trap_task();
  task_exit();
}

// The OID of the card's object suffix ("5.1.2.0").
EpsonOid card_oid(const char* suffix) {
  char dotted[96];
  snprintf(dotted, sizeof dotted, "%s.%s", kCard, suffix);
  EpsonOid oid;
  epson_oid(dotted, &oid);
  return oid;
}

const EpsonOid& trap_oid(int row) {
  // Each row's OID is parsed on first use and then kept; a length of 0 marks a row not parsed yet.
  static EpsonOid oids[kTrapRowCount];
  if (oids[row].length == 0) epson_oid(kTrapRows[row].oid, &oids[row]);
  return oids[row];
}

// Anything but an IP address of exactly four bytes gives 0 with *ok false, so callers must look at
// *ok first. The bytes are copied in stored order, as param_address does, which makes the two
// results comparable.
uint32_t address_of(const EpsonMibValue& v, bool* ok) {
  uint32_t a = 0;
  *ok = v.type == kEpsonIpAddress && v.length == 4;
  if (*ok) memcpy(&a, v.data, 4);
  return a;
}

uint32_t param_address(const Ipv4Addr& p) {
  uint32_t a;
  memcpy(&a, p.b, 4);
  return a;
}

EpsonMibValue address_value(const Ipv4Addr& p) { return EpsonMibValue::octets(kEpsonIpAddress, p.b, 4); }

EpsonMibValue text_value(const char* text) {
  return EpsonMibValue::octets(kEpsonOctetString, text, static_cast<int>(strlen(text)));
}

void apply_action(Epson_TypeB* card, TrapAction action, const EpsonMibValue& v, bool enterprise, const EpsonTrap& t) {
  bool ok = false;
  uint32_t a = 0;
  switch (action) {
    case TrapAction::kNone:
      return;
    case TrapAction::kStatusPage:
      // The status page needs the trap's enterprise OID to match as well as both trap numbers. The
      // same OID in a binding starts nothing.
      if (enterprise && t.generic == kGenericEnterprise && t.specific == kSpecificStatusPage)
        task_create(status_page_task, kStatusPageStackUnits, -1, kPageStatus, "SPg3");
      return;
    case TrapAction::kAddress:
      a = address_of(v, &ok);
      // An address equal to the card's own is not set again, so a trap that repeats a value
      // written by epson_d4_setup changes nothing. Mask and gateway follow the same rule.
      if (ok && a != param_address(param_values.ip_addr)) ip_setaddr(a, 1, kSetByPanel);
      return;
    case TrapAction::kMask:
      a = address_of(v, &ok);
      if (ok && a != param_address(param_values.ip_mask)) ip_setmask(a, 1);
      return;
    case TrapAction::kGateway:
      a = address_of(v, &ok);
      if (ok && a != param_address(param_values.ip_gate)) ip_setgate(a, 1);
      return;
    case TrapAction::kAddressFrom:
      // 1 stands for a fixed address and turns all three switches off, 2 turns them all on. These
      // are the numbers epson_d4_setup writes to the same object; others are ignored.
      if (v.type != kEpsonInteger || (v.number != 1 && v.number != 2)) return;
      for (const char* name : kAddressSwitches) params_set(name, v.number == 1 ? "off" : "on", 0);
      return;
    case TrapAction::kPrintPath:
      card->signal_print_path();
      return;
  }
}

void apply_row(Epson_TypeB* card, const EpsonOid& oid, const EpsonMibValue& v, bool enterprise, const EpsonTrap& t) {
  for (int i = 0; i < kTrapRowCount; ++i) {
    if (!epson_oid_equal(oid, trap_oid(i))) continue;
    apply_action(card, kTrapRows[i].action, v, enterprise, t);
    return;
  }
}

}  // namespace

void Epson_TypeB::open_print_entry(intptr_t card, intptr_t) {
  reinterpret_cast<Epson_TypeB*>(card)->open_print_task();
  task_exit();
}

// Works as a one-shot: it marks the channel ready, stops the watch and wakes the user. Left on,
// the watch would keep firing until the task has read the data. The task asks for reading again
// before its next wait.
void Epson_TypeB::on_channel(int, int readable, void* channel) {
  auto* c = static_cast<Channel*>(channel);
  if (!readable) return;
  c->ready = true;
  c->watch.want(false, false);  // the waiting task reads it
  if (c->user >= 0) task_post(c->user, EV_SLOT_READY);
}

// Losing the IEEE 1284.4 link leaves the card without a way to the printer.
void Epson_TypeB::on_control(int fd, int readable, void* card) {
  if (!readable) return;
  uint8_t scratch[kControlRead];
  int n = slot_read(fd, scratch, sizeof scratch);
  // Saved at once, since the calls that follow may change errno.
  int error = errno;
  if (n >= 0 || error == EAGAIN) return;
  static_cast<Epson_TypeB*>(card)->control_node.watch.want(false, false);
  if (error != ENOLINK && error != ENODEV) return;
  fprintf(stderr, "epson: the IEEE 1284.4 control channel is gone\n");
  request_shutdown(2);
}

void Epson_TypeB::close_channel(Channel* c) {
  c->watch.stop();
  slot_close(c->fd);
  // Cleared before the user is woken: exchange and trap_task test fd after each wait to learn that
  // the channel was closed under them.
  c->fd = -1;
  c->ready = false;
  if (c->user >= 0) task_post(c->user, EV_SLOT_READY);
}

void Epson_TypeB::signal_print_path() {
  // The flag is set as well as the event, so a trap that comes while the task waits for something
  // else is not lost.
  print_path_signal = true;
  if (print_path_task >= 0) task_post(print_path_task, EV_SLOT_READY);
}

// One request and its reply on the MIB node: the reply's length, or -1.
// A reply left over from a request that was given up is dropped first.
int Epson_TypeB::exchange(const uint8_t* request, int n, uint8_t* reply, int room) {
  int self = task_self();
  if (self < 0) return -1;
  // mib.user doubles as the lock of the channel, free when negative. Add no wait between this loop
  // and the claim below, or a second task could find the channel free too.
  for (int i = 0; mib.user >= 0; ++i) {
    if (i >= kChannelSteps) return -1;
    task_wait(0, kChannelStep);
  }
  if (mib.fd < 0) return -1;
  while (slot_read(mib.fd, reply, static_cast<size_t>(room)) > 0) {}
  if (slot_write(mib.fd, request, static_cast<size_t>(n)) != n) return -1;
  mib.user = self;
  // Cleared before the watch is turned on, so that only readiness seen after this request counts
  // as its reply.
  mib.ready = false;
  mib.watch.want(true, false);
  // Up to ten waits of 100 ticks. A wake for another reason uses one up, and a closed channel ends
  // the loop early.
  for (int i = 0; i < kReplySteps && !mib.ready && mib.fd >= 0; ++i) task_wait(EV_SLOT_READY, kReplyStep);
  bool answered = mib.ready;
  if (mib.fd >= 0) mib.watch.want(false, false);
  mib.ready = false;
  // The channel is free again from here, yet the reply is still to be read. No wait may come
  // between, since the next request would drop the reply as a leftover.
  mib.user = -1;
  if (!answered || mib.fd < 0) return -1;
  return slot_read(mib.fd, reply, static_cast<size_t>(room));
}

int Epson_TypeB::mib_request(const uint8_t* request, int n, EpsonOid* oid, EpsonMibValue* value,
                             EpsonReplyBindings* bindings, uint8_t* reply, int room) {
  // Callers pass the request builder's result on unchecked, so a negative length is caught here
  // before anything is sent.
  if (n < 0) return kEpsonFailed;
  int got = exchange(request, n, reply, room);
  if (got <= 0) return kEpsonFailed;
  return epson_mib_parse_reply(reply, got, oid, value, bindings);
}

// next is nonzero for the object after *oid and zero for *oid itself. On success *oid becomes the
// one the printer answered for, so repeated calls can walk the tree; on failure it keeps its
// value.
int Epson_TypeB::epson_mib_get(int next, EpsonOid* oid, EpsonMibValue* value) {
  if (mode != kSlotD4) return kEpsonFailed;
  uint8_t request[kRequestRoom];
  uint8_t reply[kEpsonReplyMax];
  int n = epson_mib_request(request, sizeof request, next, *oid);
  EpsonOid answered;
  int r = mib_request(request, n, &answered, value, nullptr, reply, sizeof reply);
  if (r == kEpsonOk) *oid = answered;
  return r;
}

int Epson_TypeB::epson_mib_set(const EpsonOid& oid, const EpsonMibValue& value) {
  if (mode != kSlotD4) return kEpsonFailed;
  uint8_t request[kRequestRoom];
  uint8_t reply[kEpsonReplyMax];
  int n = epson_mib_set_request(request, sizeof request, oid, value);
  EpsonOid answered;
  EpsonMibValue echoed;
  // The OID and value in the printer's reply are parsed but dropped; only the result code goes
  // back to the caller.
  return mib_request(request, n, &answered, &echoed, nullptr, reply, sizeof reply);
}

// The agent's request through the MIB node: its codecs turn the OID and
// value holders into a binding and the reply's binding back into them.
int Epson_TypeB::snmp_operation(int which, SnmpOid* oid, SnmpValue* value) {
  const MibCodec* codec = port_mib_codec();
  if (mode != kSlotD4 || !codec) return kEpsonFailed;
  uint8_t binding[kRequestRoom];
  uint8_t request[kRequestRoom];
  uint8_t reply[kEpsonReplyMax];
  // Only a set carries the value in its binding; a get or get-next passes null.
  int b = codec->ber_encode_varbind(binding, sizeof binding, oid, which == kEpsonSet ? value : nullptr);
  EpsonOid asked;
  // The OID is read back out of the encoded binding, because epson_mib_request takes it as an
  // EpsonOid and not as the agent's own type.
  if (b <= 0 || !epson_binding_oid(binding, b, &asked)) return kEpsonFailed;
  int n = which == kEpsonSet ? epson_mib_set_bindings(request, sizeof request, binding, b)
                             : epson_mib_request(request, sizeof request, which == kEpsonGetNext, asked);
  EpsonOid answered;
  EpsonMibValue scratch;
  EpsonReplyBindings list;
  int r = mib_request(request, n, &answered, &scratch, &list, reply, sizeof reply);
  if (r != kEpsonOk) return r;
  return codec->ber_decode_varbinds(list.at, list.length, oid, value) ? kEpsonOk : kEpsonFailed;
}

int Epson_TypeB::snmp_get(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kEpsonGet, oid, value); }
int Epson_TypeB::snmp_getnext(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kEpsonGetNext, oid, value); }
int Epson_TypeB::snmp_set(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kEpsonSet, oid, value); }

void Epson_TypeB::apply_trap(const EpsonTrap& trap_message) {
  EpsonMibValue none;
  // The enterprise OID is looked up first, with an empty value, and then each binding in the order
  // of the trap. One trap can therefore set address, mask and gateway together.
  apply_row(this, trap_message.enterprise, none, true, trap_message);
  for (int i = 0; i < trap_message.count; ++i)
    apply_row(this, trap_message.bindings[i].oid, trap_message.bindings[i].value, false, trap_message);
}

void Epson_TypeB::trap_task() {
  // Makes this task the one that on_channel and close_channel wake.
  trap.user = task_self();
  static EpsonTrap message;  // one trap task per card, and one card
  for (;;) {
    if (trap.fd < 0) break;
    trap.ready = false;
    trap.watch.want(true, false);
    task_wait(EV_SLOT_READY, kTrapWait);
    // The timed wait also ends without data. Going round again notices a node that was closed in
    // the meantime.
    if (!trap.ready || trap.fd < 0) continue;
    uint8_t buffer[kEpsonTrapMax];
    int n = slot_read(trap.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) {
      perror("epson trap read");
      request_shutdown(2);
      break;
    }
    if (epson_trap_parse(buffer, n, &message)) apply_trap(message);
    // Sent after the actions, and also for a message that did not parse. A read that ended with
    // EAGAIN gets no acknowledgement.
    if (slot_write(trap.fd, kTrapAck, sizeof kTrapAck) != sizeof kTrapAck) perror("epson trap ack");
  }
  trap.user = -1;
}

int Epson_TypeB::set_integer(const char* dotted, int32_t n) {
  EpsonOid oid;
  if (!epson_oid(dotted, &oid)) return kEpsonFailed;
  return epson_mib_set(oid, EpsonMibValue::integer(n));
}

// Opens the print node, writes the two start bytes between switching the bracket on and off, and
// only then hands the descriptor to data_fd and the poller. If the bracket or the write fails, the
// node is closed again and data_fd stays as it was.
int Epson_TypeB::open_print_node() {
  int fd = slot_open(SlotNode::kD4Print);
  if (fd < 0) return 0;
  uint8_t on = 1, off = 0;
  uint8_t start[] = {0x05, static_cast<uint8_t>(lp_session_flags(port) & kLpBinaryJob ? 0x03 : 0x01)};
  if (slot_request(fd, kSlotPrintBracket, &on) < 0 || slot_write(fd, start, sizeof start) != sizeof start) {
    perror("epson print path");
    slot_close(fd);
    return 0;
  }
  slot_fsync(fd);
  slot_request(fd, kSlotPrintBracket, &off);
  data_fd = fd;
  // Writing is asked for only when the queue already holds data.
  data_watch.watch(fd, true, queue.count() > 0);
  return 1;
}

// Asks the printer for its print path until its trap says it is there. A
// printer that never signals, or refuses the request, closes the path
// again, so writers and close stop waiting for it.
void Epson_TypeB::open_print_task() {
  print_path_task = task_self();
  for (int round = 0; round < kPathRounds; ++round) {
    // Cleared before the request goes out, because the trap may arrive while set_integer still
    // waits for its reply. Clearing it later could lose that signal.
    print_path_signal = false;
    print = kPrintOpening;
    if (set_integer(kPrintPath, 1) != kEpsonOk) break;
    Ticks asked = ticks_now();
    // The time left is worked out anew after each wake: one that comes after 30 ticks without the
    // signal leaves 70. Stray events thus neither shorten nor stretch the wait.
    for (Ticks left = kPathWait; !print_path_signal && left > 0; left = kPathWait - (ticks_now() - asked))
      task_wait(EV_SLOT_READY, left);
    if (print_path_signal) {
      print = open_print_node() ? kPrintOpen : kPrintClosed;
      print_path_task = -1;
      return;
    }
    // Takes the request back before the next round asks again. A printer that refuses even this
    // ends the attempts.
    if (set_integer(kPrintPath, 0) != kEpsonOk) break;
    task_wait(0, kPathWait);
  }
  fprintf(stderr, "epson: the printer did not open its print path\n");
  print = kPrintClosed;
  print_path_task = -1;
}

// Opens the control node once and the MIB and trap nodes with up to ten tries each. The last two
// start with no interest, since exchange and trap_task turn reading on themselves. The trap task
// is created only when all three are open.
bool Epson_TypeB::open_d4_nodes() {
  control_node.fd = slot_open(SlotNode::kD4Control);
  if (control_node.fd < 0) return false;
  control_node.watch.watch(control_node.fd, true, false);
  for (Channel* c : {&mib, &trap}) {
    SlotNode node = c == &mib ? SlotNode::kD4Mib : SlotNode::kD4Trap;
    for (int i = 0; i < kNodeTries && c->fd < 0; ++i) {
      c->fd = slot_open(node);
      if (c->fd < 0) task_wait(0, kNodeStep);
    }
    if (c->fd < 0) return false;
    c->watch.watch(c->fd, false, false);
  }
  if (slot_write(trap.fd, kTrapAck, sizeof kTrapAck) != sizeof kTrapAck) perror("epson trap ack");
  task_create(trap_entry, kTaskStackUnits, reinterpret_cast<intptr_t>(this), 0, "epson_trap");
  return true;
}

// Reads the printer's objects and writes the card's own, one request at a time. The results of the
// writes are not looked at, so a printer that lacks an object does not stop the start-up, and the
// return value is 0 in each case.
int Epson_TypeB::epson_d4_setup() {
  EpsonMibValue v;
  auto get = [&](EpsonOid oid) { return epson_mib_get(0, &oid, &v); };
  auto set = [&](const char* suffix, const EpsonMibValue& value) { epson_mib_set(card_oid(suffix), value); };
  get(card_oid("3.1.0"));
  EpsonOid id_oid;
  if (epson_oid(kDeviceIdOid, &id_oid) && get(id_oid) == kEpsonOk && v.type == kEpsonOctetString) {
    char text[kEpsonValueMax + 1];
    memcpy(text, v.data, v.length);
    text[v.length] = '\0';
    keep_device_id(text);
  }
  get(card_oid("3.2.0"));
  get(card_oid("3.3.0"));
  // The address objects are written only if the printer answers for the first of them.
  if (get(card_oid("5.1.1.0")) == kEpsonOk) {
    set("5.1.1.0", EpsonMibValue::integer(1));
    set("5.1.2.0", EpsonMibValue::integer(2));
    set("5.1.3.0", address_value(param_values.ip_addr));
    set("5.1.4.0", address_value(param_values.ip_mask));
    set("5.1.5.0", address_value(param_values.ip_gate));
    // One automatic method switched on is enough for 2; with all three off the address counts as
    // fixed and 1 is written. This replaces the 2 written before the addresses.
    bool automatic = param_values.ip_dhcp || param_values.ip_bootp || param_values.ip_zconf;
    set("5.1.2.0", EpsonMibValue::integer(automatic ? 2 : 1));
    set("5.5.1.0", EpsonMibValue::integer(1));
  }
  char hw[16];
  // Gives "HW:02.02", and the second use below "HW:01.01".
  snprintf(hw, sizeof hw, "HW:%02d.%02d", 2, 2);
  set("4.2.0", text_value(hw));
  snprintf(hw, sizeof hw, "HW:%02d.%02d", 1, 1);
  set("4.3.0", text_value(hw));
  set("4.1.0", text_value("QVN-EPSON"));
  set("5.6.1.0", EpsonMibValue::integer(1));
  d4_state = 2;
  // Set last, so the card counts as attached only after the writes above have been tried.
  attached = 1;
  return 0;
}
