// SNMP datagrams from the network: the message, community and PDU parse,
// then every binding through the MIB (GET, GETNEXT and SET on a device at
// its factory settings, which lets every community write). The response is
// built in the agent's message; with no socket nothing is sent, and it is
// read back here as a manager would read it. Each input starts from the
// factory settings, so what a SET stored never carries over.
#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "snmp/agent.h"
#include "snmp/mib.h"

namespace {

constexpr int kIntegerContentMax = 5;  // an unsigned value with its zero pad

// One TLV at *p within end: its tag and content, *p moved behind it.
struct Tlv {
  uint8_t tag;
  const uint8_t* content;
  uint32_t length;
};

bool next_tlv(const uint8_t** p, const uint8_t* end, Tlv* out) {
  int n = ber_decode_header(*p, end, &out->tag, &out->length);
  if (!n) return false;
  out->content = *p + n;
  *p = out->content + out->length;
  return true;
}

bool integer_field(const uint8_t** p, const uint8_t* end, int32_t* value) {
  const uint8_t* at = *p;
  Tlv t;
  return next_tlv(p, end, &t) && t.tag == kBerInteger && t.length >= 1 && t.length <= 4 &&
         ber_decode_int(at, end, value, nullptr);
}

bool oid_content(const Tlv& t) {
  return t.tag == kBerOid && t.length >= 1 && !(t.content[t.length - 1] & 0x80);
}

bool value_well_formed(const Tlv& v) {
  switch (v.tag) {
    case kBerNull: return v.length == 0;
    case kBerOctetString: return true;
    case kBerIpAddress: return v.length == 4;
    case kBerOid: return oid_content(v);
    default:
      if (!ber_is_integer_type(v.tag) || v.length < 1 || v.length > kIntegerContentMax) return false;
      return v.length < kIntegerContentMax || (v.tag != kBerInteger && v.content[0] == 0);
  }
}

// One binding: a SEQUENCE of exactly a name and a value.
bool binding_well_formed(const Tlv& b) {
  if (b.tag != kBerSequence) return false;
  const uint8_t* p = b.content;
  const uint8_t* end = b.content + b.length;
  Tlv name, value;
  return next_tlv(&p, end, &name) && oid_content(name) && next_tlv(&p, end, &value) &&
         value_well_formed(value) && p == end;
}

// The response in m.buffer: one message with the request's version,
// community and id, a known error status with its index, and bindings
// that each decode whole.
bool response_well_formed(const SnmpMessage& m) {
  if (m.length <= 0 || m.length > kSnmpMessageSize) return false;
  const uint8_t* p = m.buffer;
  const uint8_t* end = m.buffer + m.length;
  Tlv message, community, pdu, list;
  if (!next_tlv(&p, end, &message) || message.tag != kBerSequence || p != end) return false;
  p = message.content;
  int32_t version, id, status, index;
  if (!integer_field(&p, end, &version) || version != 0) return false;
  if (!next_tlv(&p, end, &community) || community.tag != kBerOctetString ||
      community.length != strlen(m.community) || memcmp(community.content, m.community, community.length) != 0) {
    return false;
  }
  if (!next_tlv(&p, end, &pdu) || pdu.tag != kPduGetResponse || p != end) return false;
  p = pdu.content;
  if (!integer_field(&p, end, &id) || id != m.request_id || !integer_field(&p, end, &status) ||
      !integer_field(&p, end, &index)) {
    return false;
  }
  if (!next_tlv(&p, end, &list) || list.tag != kBerSequence || p != end) return false;
  int bindings = 0;
  for (p = list.content; p < end; ++bindings) {
    Tlv b;
    if (!next_tlv(&p, end, &b) || !binding_well_formed(b)) return false;
  }
  if (status < kSnmpErrNone || status > kSnmpErrGenErr) return false;
  // A binding too big for the answer is left out; any other error is the last one answered.
  return status == kSnmpErrNone ? index == 0 : index >= 1 && index <= bindings + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool mib_ready = (snmp_init_mib(), true);
  (void)mib_ready;
  fuzz_reset_params();
  static SnmpMessage message;
  message = {};
  message.in = data;
  message.in_end = data + size;
  message.source = kSnmpSrcNetwork;
  uint32_t responses = snmp_stats[kOutGetResponses];
  snmp_handle_message(&message);
  if (snmp_stats[kOutGetResponses] == responses) return 0;
  if (!response_well_formed(message)) abort();
  return 0;
}
