// The codecs that the port layer uses to ask a printer: BER for a
// printer's own agent over a channel, PML for an HP printer's management
// channel.
#include <cstring>

#include "print/port_mib.h"
#include "snmp/agent.h"
#include "snmp/ber.h"
#include "snmp/passthrough.h"
#include "snmp/pml.h"

namespace {

// Raise the last sub-identifier; it must be one byte below 127.
int oid_raise_last(SnmpOid* oid) {
  if (oid->length < 1) return 0;
  uint8_t& last = oid->content[oid->length - 1];
  if (last >= 0x7F || (oid->length > 1 && (oid->content[oid->length - 2] & 0x80))) return 0;
  ++last;
  return 1;
}

int encode_varbind(uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value) {
  int need = 4 + 2 + oid->length + (value ? snmp_value_encoded_max(value) : 2);
  if (need > room) return -1;
  out[0] = kBerSequence;
  int n = ber_encode_oid(out + 1, oid);
  if (!n) return -1;
  n += value ? snmp_encode_value(out + 1 + n, value) : ber_encode_null(out + 1 + n);
  return 1 + ber_encode_length(out + 1, n, out + 1);
}

int decode_varbinds(const uint8_t* in, int available, SnmpOid* oid, SnmpValue* value) {
  const uint8_t* end = in + available;
  uint8_t tag;
  uint32_t length;
  int n = ber_decode_header(in, end, &tag, &length);
  if (!n || tag != kBerSequence) return 0;
  in += n;
  n = ber_decode_header(in, end, &tag, &length);
  if (!n || tag != kBerSequence) return 0;
  const uint8_t* binding_end = in + n + length;
  in += n;
  n = ber_decode_header(in, binding_end, &tag, &length);
  if (!n || tag != kBerOid || length < 1 || length > kSnmpOidMax) return 0;
  if (oid) {
    memcpy(oid->content, in + n, length);
    oid->length = static_cast<uint8_t>(length);
  }
  in += n + length;
  return snmp_decode_value(in, binding_end, value) ? 1 : 0;
}

constexpr MibCodec kPortCodec = {pml_encode_request, pml_decode_value, pml_oid_to_ber,
                                 oid_raise_last,     encode_varbind,   decode_varbinds};

}  // namespace

void snmp_install_port_codec() { port_mib_set_codec(&kPortCodec); }
