// Building a response or trap in place: the binding list is encoded first,
// 40 bytes into the buffer; the header is then written in front and the
// list moved up behind it, so no second buffer is needed.
#include "snmp/message.h"

#include <cstdio>
#include <cstring>

#include "core/timer.h"
#include "net/if.h"
#include "net/socket.h"

uint32_t snmp_stats[kSnmpCounterCount];

namespace {

int encode_string(uint8_t* p, const char* text) {
  p[0] = kBerOctetString;
  return 1 + ber_encode_length(p + 1, static_cast<int>(strlen(text)), reinterpret_cast<const uint8_t*>(text));
}

int encode_trap_header(uint8_t* p, const SnmpMessage* m) {
  int n = ber_encode_oid(p, m->enterprise);
  uint32_t own = net_ipv4_addr();
  p[n++] = kBerIpAddress;
  p[n++] = kSnmpIpv4Length;
  memcpy(p + n, &own, kSnmpIpv4Length);
  n += kSnmpIpv4Length;
  n += ber_encode_int(p + n, kBerInteger, static_cast<int32_t>(m->generic_trap));
  n += ber_encode_int(p + n, kBerInteger, static_cast<int32_t>(m->specific_trap));
  n += ber_encode_int(p + n, kBerTimeTicks, static_cast<int32_t>(ticks_now()));
  return n;
}

void count_error_status(int status) {
  static constexpr SnmpCounter kByStatus[] = {kSnmpCounterCount, kOutTooBigs, kOutNoSuchNames,
                                              kOutBadValues, kSnmpCounterCount, kOutGenErrs};
  if (status > 0 && status <= kSnmpErrGenErr && kByStatus[status] != kSnmpCounterCount) {
    ++snmp_stats[kByStatus[status]];
  }
}

}  // namespace

int snmp_message_build(SnmpMessage* m) {
  // The header is written aside first: a trap's can be longer than the room
  // left in front of the binding list.
  uint8_t head[kSnmpHeaderMax];
  head[0] = kBerSequence;
  int n = 1;
  n += ber_encode_int(head + n, kBerInteger, 0);
  bool trap = m->pdu_type == kPduTrap;
  n += encode_string(head + n, trap ? m->trap_community : m->community);
  int pdu_at = n;
  head[n++] = static_cast<uint8_t>(m->pdu_type);
  if (trap) {
    n += encode_trap_header(head + n, m);
  } else {
    n += ber_encode_int(head + n, kBerInteger, m->request_id);
    n += ber_encode_int(head + n, kBerInteger, m->error_status);
    n += ber_encode_int(head + n, kBerInteger, m->error_index);
    count_error_status(m->error_status);
  }
  uint8_t* b = m->buffer;
  memmove(b + n, b + kSnmpHeaderRoom, m->bindings_length);
  memcpy(b, head, n);
  n += m->bindings_length;
  int pdu = ber_encode_length(b + pdu_at + 1, n - pdu_at - 1, b + pdu_at + 1);
  n = pdu_at + 1 + pdu;
  m->length = 1 + ber_encode_length(b + 1, n - 1, b + 1);
  return 1;
}

int snmp_send_udp(SnmpMessage* m) {
  if (m->source != kSnmpSrcNetwork) return 0;
  int result = 0;
  if ((m->pdu_type == kPduGetResponse || m->pdu_type == kPduTrap) && m->socket) {
    result = m->socket->sendto(m->buffer, m->length, 1);
    if (result < 0) perror("snmp_send_udp");
  }
  ++snmp_stats[kOutPkts];
  ++snmp_stats[m->pdu_type == kPduTrap ? kOutTraps : kOutGetResponses];
  return result < 0 ? 0 : result;
}
