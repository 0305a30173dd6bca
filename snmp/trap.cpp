// Trap building and sending. An IPv6 target gets its trap through an IPv6
// socket of its own, an IPv4 target through an IPv4 one, so a trap never
// depends on which family the agent's own socket has.
#include "snmp/trap.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/params.h"
#include "core/timer.h"
#include "net/socket.h"
#include "print/lp.h"
#include "print/mib_objects.h"
#include "print/port_config.h"
#include "snmp/enterprise.h"
#include "snmp/mib.h"

namespace {

constexpr int kStackUnits = 2048;
// Refused communities come from any host, as fast as it sends them, and
// the trap for one may wait for a target's name to resolve (seconds, while
// the name server does not answer): at most one such trap in this time, so
// that a stream of them holds neither the agent nor the targets.
constexpr Ticks kAuthTrapInterval = 10 * kTicksPerSecond;
const SnmpOid kGenericEnterprise = {0, 6, {MIB_SNMP}};
const SnmpOid kMakerEnterprise = {0, 7, {MIB_ENTERPRISES, SNMP_MAKER_BYTES}};
uint16_t last_reported[kPortCount];

// A trap the system refused to send is owed to its target and sent again,
// the same datagram to the same peer, until it goes out or the tries run
// out: at start the interface and its addresses may still be settling
// (an IPv6 send then failed while the link came up under load), and the
// cold start is sent only once. One that went out is never sent again.
constexpr Ticks kOwedTrapInterval = kTicksPerSecond;
constexpr int kOwedTrapTries = 30;

struct OwedTrap {
  uint8_t bytes[kSnmpMessageSize];
  int length;  // 0: nothing owed
  sockaddr_storage peer;
  socklen_t peer_length;
  int tries;
  Ticks due;
};
OwedTrap owed[kTrapTargets];

struct Target {
  HostParam* host;
  const char* community;
  uint8_t authentication;
  uint8_t printer;
  uint16_t mask(int port) const;
  int number;
};

uint16_t Target::mask(int port) const {
  const PortNotify& nf = param_values.nf[port];
  return number == 1 ? nf.trap_mask1 : nf.trap_mask2;
}

Target target(int number) {
  const ParamValues& p = param_values;
  if (number == 1) return {const_cast<HostParam*>(&p.nf_trap_ip1), p.nf_trap_com1, p.nf_trap_aut1, p.nf_trap_pr1, 1};
  return {const_cast<HostParam*>(&p.nf_trap_ip2), p.nf_trap_com2, p.nf_trap_aut2, p.nf_trap_pr2, 2};
}

Socket* trap_socket(int family) {
  static Socket sockets[2];
  Socket& s = sockets[family == AF_INET6 ? 1 : 0];
  if (s.fd < 0 && (!s.open(family, SOCK_DGRAM, 0) || s.family != family)) return nullptr;
  s.set_nonblocking();
  return &s;
}

// The first failed trap of a target is kept; while it is owed, a later
// one that fails too is lost as before.
void owe(OwedTrap* o, const SnmpMessage* m, const Socket* s) {
  if (o->length) return;
  memcpy(o->bytes, m->buffer, static_cast<size_t>(m->length));
  o->length = m->length;
  o->peer = s->remote;
  o->peer_length = s->remote_len;
  o->tries = kOwedTrapTries;
  o->due = ticks_now() + kOwedTrapInterval;
}

bool send_owed(OwedTrap* o) {
  Socket* s = trap_socket(o->peer.ss_family);
  if (!s) return false;
  s->set_peer_addr(reinterpret_cast<const sockaddr*>(&o->peer), o->peer_length);
  return s->sendto(o->bytes, o->length, 1) == o->length;
}

void send_to(SnmpMessage* m, const Target& t) {
  if (!host_is_set(t.host)) return;
  host_resolve(t.host);
  Socket* s = trap_socket(t.host->ipv6 ? AF_INET6 : AF_INET);
  if (!s || !s->set_peer(t.host, kTrapPort)) return;
  m->trap_community = t.community ? t.community : "";
  snmp_message_build(m);
  Socket* agent = m->socket;
  m->socket = s;
  m->source = kSnmpSrcNetwork;
  if (snmp_send_udp(m) < m->length) owe(&owed[t.number - 1], m, s);
  m->socket = agent;
}

void start_list(SnmpMessage* m) {
  m->pdu_type = kPduTrap;
  m->buffer[kSnmpHeaderRoom] = kBerSequence;
}

void close_list(SnmpMessage* m, int content) {
  uint8_t* list = m->buffer + kSnmpHeaderRoom;
  m->bindings_length = 1 + ber_encode_length(list + 1, content, list + 1);
}

void status_oid(SnmpOid* oid, int port) {
  const uint8_t content[] = {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, kEnterprisePortGroup, kEnterprisePortTable,
                             1, kEnterprisePortStatusColumn, static_cast<uint8_t>(port + 1)};
  memcpy(oid->content, content, sizeof content);
  oid->length = sizeof content;
}

void send_status_trap(SnmpMessage* m, int port) {
  static SnmpOid oid;
  static SnmpValue value;
  status_oid(&oid, port);
  if (port < 0 || port >= kPortCount || snmp_get(&oid, &value, port) != kSnmpErrNone) return;
  uint16_t status = static_cast<uint16_t>(value.integer);
  for (int number = 1; number <= kTrapTargets; ++number) {
    Target t = target(number);
    uint16_t mask = t.mask(port);
    if (!t.printer || !((status ^ last_reported[port]) & mask)) continue;
    start_list(m);
    m->generic_trap = 6;
    m->specific_trap = kTrapStatusChange - 6;
    m->enterprise = &kMakerEnterprise;
    uint8_t* b = m->buffer + kSnmpHeaderRoom + 1;
    b[0] = kBerSequence;
    int n = ber_encode_oid(b + 1, &oid);
    n += ber_encode_int(b + 1 + n, kBerInteger, status & mask);
    close_list(m, ber_encode_length(b + 1, n, b + 1) + 1);
    send_to(m, t);
  }
  last_reported[port] = lp_last_status(port);
}

bool auth_trap_due() {
  static bool sent;
  static Ticks last;
  Ticks now = ticks_now();
  if (sent && now - last < kAuthTrapInterval) return false;
  sent = true;
  last = now;
  return true;
}

}  // namespace

void snmp_send_trap(SnmpMessage* m, int code) {
  if (!m->socket) return;
  if (code == kTrapAuthenticationFailure && !auth_trap_due()) return;
  if (code > kTrapGenericMax) {
    send_status_trap(m, code >> kTrapPortShift);
    return;
  }
  for (int number = 1; number <= kTrapTargets; ++number) {
    Target t = target(number);
    if (code == kTrapAuthenticationFailure && !t.authentication) continue;
    start_list(m);
    m->generic_trap = static_cast<uint32_t>(code);
    m->specific_trap = 0;
    m->enterprise = &kGenericEnterprise;
    close_list(m, 0);
    send_to(m, t);
  }
}

void snmp_send_trap_to(SnmpMessage* m, int number, bool ipv4_only) {
  Target t = target(number);
  if (ipv4_only && t.host->ipv6) return;
  m->pdu_type = kPduTrap;
  m->generic_trap = 6;
  send_to(m, t);
}

Ticks snmp_owed_trap_wait() {
  Ticks wait = 0;
  for (const OwedTrap& o : owed) {
    if (!o.length) continue;
    Ticks left = o.due - ticks_now();
    if (left < 1) left = 1;
    if (!wait || left < wait) wait = left;
  }
  return wait;
}

void snmp_send_owed_traps() {
  for (int i = 0; i < kTrapTargets; ++i) {
    OwedTrap& o = owed[i];
    if (!o.length || o.due - ticks_now() > 0) continue;
    if (send_owed(&o)) {
      o.length = 0;
    } else if (--o.tries > 0) {
      o.due = ticks_now() + kOwedTrapInterval;
    } else {
      fprintf(stderr, "snmp trap to target %d not sent: %m\n", i + 1);
      o.length = 0;
    }
  }
}

SnmpSubscription::SnmpSubscription() : PrtNotSubscription([](intptr_t, intptr_t) { task_exit(); }, "snmpd", kStackUnits) {}

void SnmpSubscription::notify(const PrtNotMessage& message) {
  if (message.port < 0 || message.port >= kPortCount) return;
  uint16_t changed = static_cast<uint16_t>(message.status) ^ lp_last_status(message.port);
  const PortNotify& nf = param_values.nf[message.port];
  if (changed & (nf.trap_mask1 | nf.trap_mask2)) PrtNotSubscription::notify(message);
}

SnmpSubscription* snmp_subscribe() {
  static SnmpSubscription subscription;
  if (!param_values.nf_trap_pr1 && !param_values.nf_trap_pr2) return &subscription;
  bool masked = false;
  for (int p = 0; p < printer_port_count(); ++p) {
    masked = masked || param_values.nf[p].trap_mask1 || param_values.nf[p].trap_mask2;
  }
  if (!masked || subscription.task_id >= 0) return &subscription;
  subscription.task_id = task_self();
  prtnot_subscribe(prtnot_list, &subscription);
  // A printer's state found before the agent ran (a restart while the paper
  // is out) is told now; the trap goes out when it differs from the last told.
  for (int p = 0; p < printer_port_count(); ++p) {
    uint16_t status = lp_last_status(p);
    if (status) subscription.PrtNotSubscription::notify({p, status, 0});
  }
  return &subscription;
}

void snmp_send_status_traps(SnmpMessage* m, SnmpSubscription* subscription) {
  while (const PrtNotMessage* message = subscription->next()) {
    snmp_send_trap(m, message->port << kTrapPortShift | kTrapStatusChange);
  }
}
