// The agent task: a request is parsed from the datagram in place, the
// community decides access and printer port, every binding goes to the
// MIB, and the response is built in the same message.
#include "snmp/agent.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/buffer.h"
#include "core/params.h"
#include "core/secret.h"
#include "core/shutdown.h"
#include "core/start_options.h"
#include "net/ipfilter.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "platform/paths.h"
#include "snmp/enterprise.h"
#include "snmp/mib.h"
#include "snmp/trap.h"

namespace {

constexpr Ticks kLockWait = 100;
constexpr Ticks kAddressWait = 500;
Semaphore agent_lock;

// The port a community's suffix names ("", "3", ".3", "_3", "._3": ports
// 1..8 as 0..7), or -1 when the rest is no such suffix.
int community_port(const char* suffix) {
  const char* s = suffix;
  if (!*s) return 0;
  if (*s == '.') ++s;
  if (*s == '_') ++s;
  if (*s < '1' || *s > '8' || s[1]) return -1;
  return *s - '1';
}

// The port when the community is name with a port suffix, else -1. The
// name may be the password: compared without telling where they differ.
int community_names(const char* community, const char* name) {
  size_t n = strlen(name);
  if (!n || strnlen(community, n) < n || !secret_equals(community, n, name)) return -1;
  return community_port(community + n);
}

// 1 read, 2 write, 0 refused; the port suffix sets message->port. Each
// known community is tried whole, so one that begins another (a password
// "pub" and "public") does not shadow it.
int community_access(SnmpMessage* m) {
  const char* p = param_values.passwd ? param_values.passwd : "";
  const char* read = param_values.snmp_read_com ? param_values.snmp_read_com : "";
  const char* monitor = param_values.epson_monitor && !*p ? kStatusMonitorCommunity : "";
  const struct {
    const char* name;
    int access;
  } known[] = {{p, 2}, {"public", 1}, {read, 1}, {monitor, 1}};
  for (const auto& k : known) {
    int port = community_names(m->community, k.name);
    if (port < 0) continue;
    m->port = port;
    if (!*p) return 2;  // no password: the device is open, like its other interfaces
    return k.access;
  }
  return 0;
}

// The sender of a datagram from the network; null for a printer port's.
const sockaddr_storage* network_sender(const SnmpMessage* m) {
  return m->source == kSnmpSrcNetwork && m->socket ? &m->socket->remote : nullptr;
}

// A datagram's sender outside an active allowed-hosts list (a message
// without a socket has no sender).
bool from_blocked_host(const SnmpMessage* m) {
  return m->source == kSnmpSrcNetwork && m->socket && !m->socket->peer_allowed();
}

// The community is "public" (with any port suffix) and grants reading
// only, so it is no guess at a secret: a password that is "public" itself
// grants writing.
bool reads_public(const SnmpMessage* m, int access) {
  return access == 1 && community_names(m->community, "public") >= 0;
}

// Reading is open to every known community while access control is off;
// with it on, to the password alone.
bool reads_allowed(int access) { return access == 2 || !param_values.access_control; }

// Writing takes the password (or no password set), and a host inside an
// active allowed-hosts list: another must not change (or lift) the list.
bool writes_allowed(const SnmpMessage* m, int access) { return access == 2 && !from_blocked_host(m); }

// Version and community; 0 after counting why the message is dropped.
int parse_header(SnmpMessage* m) {
  uint8_t tag;
  uint32_t length;
  int n = ber_decode_header(m->in, m->in_end, &tag, &length);
  if (!n || m->in + n + length != m->in_end) return ++snmp_stats[kInASNParseErrs], 0;
  m->in += n;
  int32_t version;
  n = m->in < m->in_end && *m->in == kBerInteger ? ber_decode_int(m->in, m->in_end, &version, nullptr) : 0;
  if (!n) return ++snmp_stats[kInASNParseErrs], 0;
  if (version != 0 || !ber_int_fits(m->in, m->in_end)) return ++snmp_stats[kInBadVersions], 0;
  m->in += n;
  int capacity = kSnmpCommunityMax + 1;
  n = m->in < m->in_end && *m->in == kBerOctetString
          ? ber_decode_string(m->in, m->in_end, reinterpret_cast<uint8_t*>(m->community), &capacity)
          : 0;
  if (!n) return ++snmp_stats[kInASNParseErrs], 0;
  m->community[capacity] = 0;
  m->in += n;
  return 1;
}

SnmpOid request_oid;
SnmpValue request_value;

constexpr uint32_t kIntegerOctetsMax = 5;  // a 32-bit unsigned value with its leading zero
constexpr int kListHeadMax = 4;            // a list's tag and a length of up to three octets

// A value as SNMPv1 sends it: a type of the protocol's own (the agent's
// variable-only types are none), an integer of one to five octets, an
// address of four.
bool value_sound(const uint8_t* p, const uint8_t* end) {
  uint8_t tag;
  uint32_t length;
  if (!ber_decode_header(p, end, &tag, &length)) return false;
  if (ber_is_integer_type(tag)) return length >= 1 && length <= kIntegerOctetsMax;
  if (tag == kBerIpAddress) return length == kSnmpIpv4Length;
  return tag == kBerNull || tag == kBerOctetString || tag == kBerOid;
}

// A sound value the holder takes whole: an integer of 32 bits, a string
// or OID within the holder's bytes (a string with room for its NUL).
bool value_fits(const uint8_t* p, const uint8_t* end) {
  uint8_t tag;
  uint32_t length;
  ber_decode_header(p, end, &tag, &length);
  if (ber_is_integer_type(tag)) return ber_int_fits(p, end);
  if (tag == kBerOctetString) return length < kSnmpValueMax;
  return length <= kSnmpValueMax;
}

// A value that does not fit is held as NULL, which no variable takes: its
// SET is badValue, not the value cut to fit. The bytes it uses.
int hold_unfit(const uint8_t* p, const uint8_t* end) {
  uint8_t tag;
  uint32_t length;
  int head = ber_decode_header(p, end, &tag, &length);
  request_value.type = kBerNull;
  request_value.length = 0;
  return head + static_cast<int>(length);
}

// One binding's OID and value into the agent's holders: 1, or 0.
int parse_binding(SnmpMessage* m) {
  uint8_t tag;
  uint32_t length;
  int n = ber_decode_header(m->in, m->in_end, &tag, &length);
  if (!n || tag != kBerSequence) return 0;
  const uint8_t* end = m->in + n + length;
  const uint8_t* p = m->in + n;
  n = ber_decode_header(p, end, &tag, &length);
  // A sub-identifier cut at the OID's end, or beyond 32 bits, makes no
  // name: a GETNEXT would have no place to go on from.
  if (!n || tag != kBerOid || length < 1 || length > kSnmpOidMax || !ber_oid_sound(p + n, length)) return 0;
  memcpy(request_oid.content, p + n, length);
  request_oid.length = static_cast<uint8_t>(length);
  p += n + length;
  if (!value_sound(p, end)) return 0;
  n = value_fits(p, end) ? snmp_decode_value(p, end, &request_value) : hold_unfit(p, end);
  if (!n || p + n != end) return 0;
  m->in = end;
  return 1;
}

int dispatch(SnmpMessage* m) {
  if (m->source == kSnmpSrcPort) {
    static constexpr uint8_t kPanelPrefix[] = {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 3};
    bool panel = param_values.pp[m->port].panel;
    if (!panel || request_oid.length < sizeof kPanelPrefix ||
        memcmp(request_oid.content, kPanelPrefix, sizeof kPanelPrefix) != 0) {
      return kSnmpErrNoSuchName;
    }
  }
  switch (m->pdu_type) {
    case kPduGetRequest: return snmp_get(&request_oid, &request_value, m->port);
    case kPduGetNextRequest: return snmp_getnext(&request_oid, &request_value, m->port);
    case kPduSetRequest: return snmp_set(&request_oid, &request_value, m->port);
    default: return -1;
  }
}

// Append one answered binding at out: the OID found and its value; its bytes.
int append_binding(uint8_t* out) {
  out[0] = kBerSequence;
  int n = ber_encode_oid(out + 1, &request_oid);
  n += snmp_encode_value(out + 1 + n, &request_value);
  return 1 + ber_encode_length(out + 1, n, out + 1);
}

void count_binding(const SnmpMessage* m) {
  if (m->source != kSnmpSrcNetwork) return;
  ++snmp_stats[m->pdu_type == kPduSetRequest ? kInTotalSetVars : kInTotalReqVars];
}

int size_limit(const SnmpMessage* m) {
  return m->source == kSnmpSrcNetwork ? kSnmpSizeLimitNetwork : kSnmpSizeLimitPort;
}

// Every binding is read before any is served: a malformed one anywhere,
// after one that would be refused too, leaves the request unanswered.
int bindings_sound(SnmpMessage* m) {
  const uint8_t* first = m->in;
  while (m->in < m->in_end) {
    if (!parse_binding(m)) return 0;
  }
  m->in = first;
  return 1;
}

void close_list(SnmpMessage* m, int used) {
  uint8_t* list = m->buffer + kSnmpHeaderRoom;
  list[0] = kBerSequence;
  m->bindings_length = 1 + ber_encode_length(list + 1, used - 1, list + 1);
}

bool fits_as_sent(const SnmpMessage* m, const uint8_t* list) {
  return kSnmpHeaderRoom + kListHeadMax + (m->in_end - list) <= size_limit(m);
}

// The answer with the request's own bindings as they came, from list to the
// end of the request: a SET's, and every error's. A manager drops the
// failed binding from this copy and asks again for the rest, so it must be
// whole. tooBig names no binding; a request too big to be sent back is
// answered tooBig without bindings.
int answer_as_sent(SnmpMessage* m, const uint8_t* list, int status, int index) {
  int length = static_cast<int>(m->in_end - list);
  // Version 1 names an object that cannot be set noSuchName: readOnly is
  // in its list of statuses, but no request is answered with it.
  if (status == kSnmpErrReadOnly) status = kSnmpErrNoSuchName;
  if (!fits_as_sent(m, list)) {
    status = kSnmpErrTooBig;
    length = 0;
  }
  m->error_status = status;
  m->error_index = status == kSnmpErrTooBig ? 0 : index;
  memmove(m->buffer + kSnmpHeaderRoom + 1, list, static_cast<size_t>(length));
  close_list(m, 1 + length);
  return 1;
}

// Where a round's bindings left their marks: the last that named an
// allowed-hosts row, the last whose value joined the SET's store batch.
struct RoundMarks {
  int sender = 0;
  int stored = 0;
};

// One round over a SET's bindings, those that go to the printer first or
// the others (ask_printer 1 or 0), or all (-1): 0 when each was taken, else
// the status of the first refused, its index in *index. -1 on a binding no
// PDU serves.
int set_round(SnmpMessage* m, int ask_printer, int* index, RoundMarks* marks) {
  const uint8_t* first = m->in;
  SenderListChange* senders = snmp_set_judged_senders();
  ParamBatch* batch = snmp_set_batch();
  SnmpSetActions* actions = snmp_set_actions();
  int status = kSnmpErrNone;
  for (int i = 1; status == kSnmpErrNone && m->in < m->in_end; ++i) {
    parse_binding(m);  // sound: bindings_sound read them all
    if (ask_printer >= 0 && snmp_set_asks_printer(&request_oid) != ask_printer) continue;
    if (actions) actions->at_binding(i);
    int named = senders ? senders->rows_named() : 0;
    int gathered = batch ? batch->gathered() : 0;
    status = dispatch(m);
    *index = i;
    if (senders && senders->rows_named() != named) marks->sender = i;
    if (batch && batch->gathered() != gathered) marks->stored = i;
  }
  m->in = first;
  return status;
}

// What the printer's bindings read before the SET wrote them, so that a
// SET failing after the printer took them (a later binding refused, a
// store that cannot be written) puts them back: a printer and the settings
// of one SET never disagree. A binding whose value the printer does not
// tell cannot be put back; that is told when it would be.
class PrinterBefore {
public:
  PrinterBefore() = default;
  PrinterBefore(const PrinterBefore&) = delete;
  PrinterBefore& operator=(const PrinterBefore&) = delete;
  ~PrinterBefore() { delete[] rows_; }

  // Read them when something else of the SET may fail after them: 0, or
  // -1 when memory ran out (nothing is written then).
  int read(SnmpMessage* m) {
    int bindings = 0;
    int printer = 0;
    const uint8_t* first = m->in;
    while (m->in < m->in_end) {
      parse_binding(m);
      ++bindings;
      printer += snmp_set_asks_printer(&request_oid);
    }
    m->in = first;
    if (printer == 0 || bindings < 2) return 0;
    rows_ = new (std::nothrow) Row[printer];
    if (!rows_) return -1;
    for (int i = 1; m->in < m->in_end; ++i) {
      parse_binding(m);
      if (!snmp_set_asks_printer(&request_oid)) continue;
      Row& row = rows_[count_++];
      row.binding = i;
      row.oid = request_oid;
      row.value = {};
      row.known = snmp_get(&row.oid, &row.value, m->port) == kSnmpErrNone;
      if (row.known && row.value.type == kBerOctetString && row.value.length < kSnmpValueMax) {
        row.value.bytes[row.value.length] = 0;  // handlers take the text NUL-terminated
      }
    }
    m->in = first;
    return 0;
  }

  // Write back those of the bindings before binding `before`, the last first.
  void put_back(int port, int before) {
    for (int i = count_ - 1; i >= 0; --i) {
      Row& row = rows_[i];
      if (row.binding >= before) continue;
      if (!row.known || snmp_set(&row.oid, &row.value, port) != kSnmpErrNone) {
        fprintf(stderr, "snmp_set: the printer keeps the value of binding %d of a SET that failed\n", row.binding);
      }
    }
  }

private:
  struct Row {
    int binding;
    bool known;
    SnmpOid oid;
    SnmpValue value;
  };
  Row* rows_ = nullptr;
  int count_ = 0;
};

constexpr int kAllBindings = 1 << 30;

// The SET as a whole: every binding judged first, so that one refused
// leaves every variable, setting and printer as it was and starts no
// action; then all written, the printer's first (only its SET tells
// whether it takes a value). The allowed hosts the bindings leave are
// judged together: a list that would shut out the manager sending it is
// badValue at the last binding that named a row. So are the settings: a
// store that cannot take them all answers genErr at the last binding whose
// value it was to take, before the printer is written. A write that still
// fails (a binding refused, a store that cannot be written) answers its
// error there, puts back what the printer took, and does not do the
// restart or reset a binding asked for. The settings are stored together
// after the writing round, all or none; the pages and the mail poll that
// bindings asked for start only once they are stored.
// *index: the refused binding, or the number of bindings when all were
// taken.
int apply_set(SnmpMessage* m, int* index) {
  SenderListChange senders;
  ParamBatch judged;
  RoundMarks judging;
  snmp_set_judge(true, &senders);
  snmp_set_store_in(&judged);
  int status = set_round(m, -1, index, &judging);
  snmp_set_judge(false);
  if (status != kSnmpErrNone) return status;
  const sockaddr_storage* sender = network_sender(m);
  if (sender && senders.shuts_out(reinterpret_cast<const sockaddr*>(sender))) {
    *index = judging.sender;
    return kSnmpErrBadValue;
  }
  if (judged.check() != 0) {
    if (judging.stored) *index = judging.stored;
    return kSnmpErrGenErr;
  }
  int count = *index;
  PrinterBefore before;
  if (before.read(m) != 0) {
    *index = 1;
    return kSnmpErrGenErr;
  }
  ParamBatch settings;
  SnmpSetActions actions;
  RoundMarks writing;
  snmp_set_store_in(&settings);
  snmp_set_actions_in(&actions);
  status = set_round(m, 1, index, &writing);
  int put_back_before = status == kSnmpErrNone ? kAllBindings : *index;
  if (status == kSnmpErrNone) status = set_round(m, 0, index, &writing);
  snmp_set_store_in(nullptr);
  snmp_set_actions_in(nullptr);
  if (status == kSnmpErrNone) {
    *index = count;
    int stored = settings.commit();
    if (stored < 0) {
      status = kSnmpErrGenErr;
      if (writing.stored) *index = writing.stored;
    }
    if (stored > 0) snmp_server_status = 2;
  }
  if (status != kSnmpErrNone) {
    before.put_back(m->port, put_back_before);
    snmp_deferred_action = SHUTDOWN_NONE;
    return status;
  }
  // Judged with a free task slot each, an action fails to start only when
  // the request asked for more than there were slots left: that is told,
  // though what was written stays.
  return actions.start(index);
}

// A SET is answered with its own bindings as they came, whether they were
// taken or one was refused. An answer that would not fit is tooBig, and
// then nothing is set.
int process_set(SnmpMessage* m) {
  const uint8_t* first = m->in;
  if (!fits_as_sent(m, first)) return answer_as_sent(m, first, kSnmpErrTooBig, 0);
  if (m->read_only) return answer_as_sent(m, first, kSnmpErrNoSuchName, 1);
  int index = 0;
  int status = apply_set(m, &index);
  if (status < 0) return 0;
  // The bindings before the refused one count as taken, all when none was.
  int taken = status == kSnmpErrNone ? index : index - 1;
  for (int i = 0; i < taken; ++i) count_binding(m);
  return answer_as_sent(m, first, status, status == kSnmpErrNone ? 0 : index);
}

// The bindings, each answered and appended; 0 on a parse error.
int process_bindings(SnmpMessage* m) {
  if (!bindings_sound(m)) return 0;
  if (m->pdu_type == kPduSetRequest) return process_set(m);
  const uint8_t* first = m->in;
  uint8_t* list = m->buffer + kSnmpHeaderRoom;
  int used = 1;  // the list's SEQUENCE tag
  int limit = size_limit(m);
  for (int i = 1; m->in < m->in_end; ++i) {
    parse_binding(m);  // sound: bindings_sound read them all
    int status = dispatch(m);
    if (status < 0) return 0;
    int estimate = kSnmpHeaderRoom + used + 4 + request_oid.length + snmp_value_encoded_max(&request_value);
    if (estimate > limit) status = kSnmpErrTooBig;
    if (status != kSnmpErrNone) return answer_as_sent(m, first, status, i);
    count_binding(m);
    used += append_binding(list + used);
  }
  close_list(m, used);
  return 1;
}

int parse_pdu_head(SnmpMessage* m) {
  if (m->in >= m->in_end) return 0;
  m->pdu_type = *m->in;
  if (m->source == kSnmpSrcNetwork) {
    switch (m->pdu_type) {
      case kPduGetRequest: ++snmp_stats[kInGetRequests]; break;
      case kPduGetNextRequest: ++snmp_stats[kInGetNexts]; break;
      case kPduSetRequest: ++snmp_stats[kInSetRequests]; break;
      default: return 0;
    }
  }
  m->error_status = 0;
  m->error_index = 0;
  uint8_t tag;
  uint32_t length;
  int n = ber_decode_header(m->in, m->in_end, &tag, &length);
  if (!n) return 0;
  m->in += n;
  int32_t ignored;
  for (int32_t* field : {&m->request_id, &ignored, &ignored}) {
    n = m->in < m->in_end && *m->in == kBerInteger ? ber_decode_int(m->in, m->in_end, field, nullptr) : 0;
    if (!n) return 0;
    // An id beyond 32 bits would be echoed cut, as another request's.
    if (field == &m->request_id && !ber_int_fits(m->in, m->in_end)) return 0;
    m->in += n;
  }
  n = ber_decode_header(m->in, m->in_end, &tag, &length);
  if (!n || tag != kBerSequence || m->in + n + length != m->in_end) return 0;
  m->in += n;
  return 1;
}

bool warm_start() { return access(PlatformPath(kWarmStartFile), F_OK) == 0; }

// The sender whose communities are counted: a network sender while a
// password is set (without one there is nothing to guess).
const sockaddr_storage* counted_sender(const SnmpMessage* m) {
  bool password = param_values.passwd && *param_values.passwd;
  return password ? network_sender(m) : nullptr;
}

void handle_datagram(SnmpMessage* m, const IoBuffer& datagram, uint32_t source) {
  m->in = datagram.cursor;
  m->in_end = datagram.cursor + datagram.length;
  m->source = source;
  snmp_handle_message(m);
}

}  // namespace

int snmp_process_pdu(SnmpMessage* m) {
  if (!agent_lock.acquire(kLockWait)) return 0;
  int ok = parse_pdu_head(m) && process_bindings(m);
  if (!ok && m->source == kSnmpSrcNetwork) ++snmp_stats[kInASNParseErrs];
  agent_lock.signal();
  return ok;
}

void snmp_handle_message(SnmpMessage* m) {
  ++snmp_stats[kInPkts];
  if (m->in >= m->in_end || *m->in != kBerSequence) {
    ++snmp_stats[kInASNParseErrs];
    return;
  }
  snmp_deferred_action = SHUTDOWN_NONE;
  if (!parse_header(m)) return;
  // A sender slowed by wrong communities gets no answer until its wait has
  // passed (the agent never waits: the client tries again later), unless
  // it reads with "public", which hides nothing: a datagram's source is
  // easily forged, and forged guesses must not silence a manager that
  // only reads. Only a community the device does not know counts as a
  // wrong try; a known one used beyond its rights guesses nothing.
  const sockaddr_storage* sender = counted_sender(m);
  int access = community_access(m);
  if (sender && !reads_public(m, access) && login_throttle_remaining(kLoginSnmp, *sender) > 0) return;
  if (!access || !reads_allowed(access)) {
    // A community the device knows, used for what it may not do, is a bad
    // use; only an unknown one is a bad name.
    ++snmp_stats[access ? kInBadCommunityUses : kInBadCommunityNames];
    if (sender && !access) login_throttle_failed(kLoginSnmp, *sender);
    snmp_send_trap(m, kTrapAuthenticationFailure);
    return;
  }
  if (sender && access == 2) login_throttle_passed(kLoginSnmp, *sender);
  // A sender that may read but not write sent a true community: its SET is
  // answered (noSuchName, as version 1 names what cannot be set), not
  // taken for a failed authentication.
  m->read_only = !writes_allowed(m, access);
  if (m->read_only && m->in < m->in_end && *m->in == kPduSetRequest) ++snmp_stats[kInBadCommunityUses];
  if (!snmp_process_pdu(m)) return;
  m->pdu_type = kPduGetResponse;
  snmp_message_build(m);
  snmp_send_udp(m);
  request_shutdown(snmp_deferred_action);
}

void snmpd(intptr_t socket_arg, intptr_t) {
  static SnmpMessage message;
  SnmpMessage* m = &message;
  auto* socket = reinterpret_cast<Socket*>(socket_arg);
  m->socket = socket;
  if (param_values.ip_dhcp || param_values.ip_bootp) task_wait(0, kAddressWait);
  snmp_send_trap(m, warm_start() ? kTrapWarmStart : kTrapColdStart);
  SnmpSubscription* subscription = snmp_subscribe();
  IoBuffer datagram;
  for (;;) {
    uint32_t events = EV_MAILBOX;
    if (socket) {
      int n = socket->recvfrom(&datagram, snmp_owed_trap_wait(), &events);
      if (n > 0) {
        events = 0;
        m->socket = socket;
        handle_datagram(m, datagram, kSnmpSrcNetwork);
      }
    } else {
      events = task_wait(EV_MAILBOX, 0);
    }
    datagram.release();
    if (events & EV_MAILBOX) snmp_send_status_traps(m, subscription);
    snmp_send_owed_traps();
  }
}
