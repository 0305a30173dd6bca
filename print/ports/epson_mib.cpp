// The printer-slot card's MIB channel codec (see epson_mib.h).
#include "print/ports/epson_mib.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kShortLengthMax = 0x7F;
// Request id 1, error status 0, error index 0.
constexpr uint8_t kRequestHead[] = {0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
// Nine bytes of request head, two sequence headers of 2 bytes each, the OID's own 2-byte header
// and a 2-byte NULL.
constexpr int kGetOverhead = 17;  // PDU length = OID content length + this
// 1.3.6.1.4.1.1248.1.3: requests under it take the private PDU types.
constexpr uint8_t kPrivatePrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x60, 0x01, 0x03};
// The spare 16 bytes cover the value's header and the enclosing sequence header, at most 6 bytes
// each.
constexpr int kBindingMax = kEpsonOidMax + kEpsonValueMax + 16;

// A TLV header within [p, end): the tag, its content length and the header
// size; 0 when the header or its content runs past end.
int read_header(const uint8_t* p, const uint8_t* end, uint8_t* tag, uint32_t* length) {
  if (end - p < 2) return 0;
  *tag = p[0];
  uint8_t first = p[1];
  int used = 2;
  if (first <= kShortLengthMax) {
    *length = first;
  } else {
    int k = first & 0x7F;
    // Long form: the low bits of the first byte count the length bytes. 82 01 00 gives k = 2, a
    // length of 256 and a 4-byte header. A count of zero (indefinite length) or above 4 is
    // refused.
    if (k < 1 || k > 4 || end - p < 2 + k) return 0;
    uint32_t n = 0;
    for (int i = 0; i < k; ++i) n = n << 8 | p[2 + i];
    *length = n;
    used += k;
  }
  // Callers step over the content by this length without checking again, so it must fit in what is
  // left.
  if (*length > static_cast<uint32_t>(end - p - used)) return 0;
  return used;
}

// Writes the shortest length form and returns its size, 1 to 5 bytes. 300 becomes 82 01 2C.
int write_length(uint8_t* out, uint32_t n) {
  if (n < 0x80) {
    out[0] = static_cast<uint8_t>(n);
    return 1;
  }
  int k = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
  out[0] = static_cast<uint8_t>(0x80 | k);
  for (int i = 0; i < k; ++i) out[1 + i] = static_cast<uint8_t>(n >> (8 * (k - 1 - i)));
  return 1 + k;
}

// A signed value in as few bytes as keep its sign.
int integer_bytes(int32_t v, uint8_t* out) {
  uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v)};
  // A leading 00 or FF can go only if the next byte has the same sign bit. 128 keeps 00 80, while
  // -128 shrinks to 80. One byte always remains, so zero is a single 00.
  int skip = 0;
  while (skip < 3 && ((be[skip] == 0x00 && !(be[skip + 1] & 0x80)) || (be[skip] == 0xFF && (be[skip + 1] & 0x80))))
    ++skip;
  memcpy(out, be + skip, static_cast<size_t>(4 - skip));
  return 4 - skip;
}

bool copy_data(EpsonMibValue* v, const uint8_t* p, uint32_t n) {
  if (n > kEpsonValueMax) return false;
  memcpy(v->data, p, n);
  v->length = static_cast<uint16_t>(n);
  return true;
}

// One value TLV: the bytes it used, or 0.
int read_value(const uint8_t* p, const uint8_t* end, EpsonMibValue* v) {
  uint8_t tag;
  uint32_t n;
  int h = read_header(p, end, &tag, &n);
  if (!h) return 0;
  const uint8_t* c = p + h;
  v->type = tag;
  v->length = 0;
  v->number = 0;
  switch (tag) {
    case kEpsonInteger:
      if (n < 1 || n > 4) return 0;
      // The first byte sets the sign, and the shift is done unsigned because the value may be
      // negative. FF 38 starts as -1 and ends as -200.
      v->number = static_cast<int8_t>(c[0]);
      for (uint32_t i = 1; i < n; ++i) v->number = static_cast<int32_t>(static_cast<uint32_t>(v->number) << 8 | c[i]);
      // This is the size of number, not of the encoding, which may have been shorter.
      v->length = 4;
      break;
    case kEpsonCounter:
    case kEpsonTimeTicks: {
      // An unsigned value with its top bit set needs a leading zero byte, so five bytes are
      // accepted only when the first is zero.
      if (n < 1 || n > 5 || (n == 5 && c[0] != 0)) return 0;
      uint32_t u = 0;
      for (uint32_t i = 0; i < n; ++i) u = u << 8 | c[i];
      // Counters above 0x7FFFFFFF turn negative in this signed field; users must cast back to
      // uint32_t, as write_value does.
      v->number = static_cast<int32_t>(u);
      v->length = 4;
      break;
    }
    case kEpsonBitString:
      if (p[1] > kShortLengthMax || !copy_data(v, c, n)) return 0;
      break;
    case kEpsonOctetString:
    case kEpsonIpAddress:
      if (!copy_data(v, c, n)) return 0;
      break;
    case kEpsonObjectId:
      // An OID is kept with its tag and length, unlike the other data types. write_value relies on
      // this and copies it out unchanged.
      if (!copy_data(v, p, static_cast<uint32_t>(h) + n)) return 0;
      break;
    case kEpsonNull:
      break;
    default:
      return 0;
  }
  return h + static_cast<int>(n);
}

// An OID TLV: the bytes it used, or 0.
int read_oid(const uint8_t* p, const uint8_t* end, EpsonOid* oid) {
  uint8_t tag;
  uint32_t n;
  int h = read_header(p, end, &tag, &n);
  // Only the one-byte length form is taken, so the header is 2 bytes and the whole TLV must fit in
  // tlv.
  if (!h || tag != kEpsonObjectId || h != 2 || n + 2 > kEpsonOidMax) return 0;
  oid->length = static_cast<uint8_t>(n + 2);
  memcpy(oid->tlv, p, n + 2);
  return static_cast<int>(n) + 2;
}

// A one-byte-length INTEGER of the reply head.
int read_small_int(const uint8_t* p, const uint8_t* end, int32_t* value) {
  // These checks make 2 + p[1] exactly the bytes read_value uses, so the returned step is right.
  if (end - p < 3 || p[0] != kEpsonInteger || p[1] < 1 || p[1] > 4 || end - p < 2 + p[1]) return 0;
  EpsonMibValue v;
  if (!read_value(p, end, &v)) return 0;
  *value = v.number;
  return 2 + p[1];
}

bool is_private(const uint8_t* content, int n) {
  return n >= static_cast<int>(sizeof kPrivatePrefix) && memcmp(content, kPrivatePrefix, sizeof kPrivatePrefix) == 0;
}

// The value's TLV at out (room bytes): its length, or -1.
int write_value(uint8_t* out, int room, const EpsonMibValue& v) {
  uint8_t bytes[5];
  const uint8_t* data = v.data;
  int n = v.length;
  switch (v.type) {
    case kEpsonInteger:
      n = integer_bytes(v.number, bytes);
      data = bytes;
      break;
    case kEpsonCounter:
    case kEpsonTimeTicks:
      // The fifth byte in front is a zero that keeps large values from reading as negative.
      // Needless zeros are then stripped: 200 goes out as 00 C8, since C8 alone would mean -56.
      bytes[0] = 0;
      for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v.number) >> (24 - 8 * i));
      n = 5;
      data = bytes;
      while (n > 1 && data[0] == 0 && !(data[1] & 0x80)) ++data, --n;
      break;
    case kEpsonObjectId:
      if (n > room) return -1;
      memcpy(out, v.data, static_cast<size_t>(n));
      return n;
    case kEpsonNull:
      n = 0;
      break;
    default:
      if (n > kEpsonValueMax) return -1;
      break;
  }
  // The tag and the longest length form take 6 bytes, so that much is required even when the
  // header turns out shorter.
  if (n + 6 > room) return -1;
  out[0] = v.type;
  int h = 1 + write_length(out + 1, static_cast<uint32_t>(n));
  memcpy(out + h, data, static_cast<size_t>(n));
  return h + n;
}

// tag, length, then n bytes already at body: moved behind the header.
int wrap(uint8_t* out, int room, uint8_t tag, const uint8_t* body, int n) {
  uint8_t head[6];
  head[0] = tag;
  int h = 1 + write_length(head + 1, static_cast<uint32_t>(n));
  if (h + n > room) return -1;
  // epson_mib_set_request passes the same buffer as body and out. The content must therefore move,
  // with memmove, before the header is written over its old place.
  memmove(out + h, body, static_cast<size_t>(n));
  memcpy(out, head, static_cast<size_t>(h));
  return h + n;
}

}  // namespace

EpsonMibValue EpsonMibValue::integer(int32_t n) {
  EpsonMibValue v;
  v.type = kEpsonInteger;
  v.number = n;
  v.length = 4;
  return v;
}

// Bytes beyond kEpsonValueMax are cut off without notice. The type should be one that write_value
// takes from data: it encodes integers, counters and time ticks from number, which is not filled
// here.
EpsonMibValue EpsonMibValue::octets(uint8_t type, const void* bytes, int n) {
  EpsonMibValue v;
  v.type = type;
  if (n < 0) n = 0;
  if (n > kEpsonValueMax) n = kEpsonValueMax;
  memcpy(v.data, bytes, static_cast<size_t>(n));
  v.length = static_cast<uint16_t>(n);
  return v;
}

int epson_oid(const char* dotted, EpsonOid* out) {
  uint32_t ids[kEpsonOidMax];
  int count = 0;
  const char* p = dotted;
  while (*p && count < kEpsonOidMax) {
    char* end;
    unsigned long v = strtoul(p, &end, 10);
    if (end == p || v > 0xFFFFFFFFul) return 0;
    ids[count++] = static_cast<uint32_t>(v);
    p = *end == '.' ? end + 1 : end;
    if (*end && *end != '.') return 0;
  }
  // Text left over means the OID has more parts than ids can hold. Two parts are the least, as
  // they share the first encoded number.
  if (count < 2 || *p) return 0;
  uint8_t content[kEpsonOidMax];
  int n = 0;
  auto put = [&](uint32_t id) {
    uint8_t groups[5];
    int g = 0;
    // Splits the id into 7-bit groups, lowest first, then writes them highest first with the top
    // bit set on all but the last. 1248 is 9 * 128 + 96, so it becomes 89 60.
    do groups[g++] = static_cast<uint8_t>(id & 0x7F), id >>= 7;
    while (id);
    // Two bytes of the limit are kept free for the tag and length in front.
    if (n + g > kEpsonOidMax - 2) return false;
    while (g > 1) content[n++] = static_cast<uint8_t>(groups[--g] | 0x80);
    content[n++] = groups[0];
    return true;
  };
  // The first two parts are packed into one number: 1.3 gives 43, or 2B.
  if (!put(ids[0] * 40 + ids[1])) return 0;
  for (int i = 2; i < count; ++i)
    if (!put(ids[i])) return 0;
  if (n > kShortLengthMax) return 0;
  out->tlv[0] = kEpsonObjectId;
  out->tlv[1] = static_cast<uint8_t>(n);
  memcpy(out->tlv + 2, content, static_cast<size_t>(n));
  out->length = static_cast<uint8_t>(n + 2);
  return 1;
}

// Comparing bytes is enough: the last byte of an encoded part has its top bit clear, so a match
// ends on a part boundary in both. An OID counts as under itself.
bool epson_oid_under(const EpsonOid& oid, const EpsonOid& prefix) {
  int n = prefix.content_length();
  return oid.content_length() >= n && memcmp(oid.content(), prefix.content(), static_cast<size_t>(n)) == 0;
}

bool epson_oid_equal(const EpsonOid& a, const EpsonOid& b) {
  return a.length == b.length && memcmp(a.tlv, b.tlv, a.length) == 0;
}

// Every length of the request is one byte, so the whole PDU must stay
// below 0x80 bytes of content.
int epson_mib_request(uint8_t* out, int room, int next, const EpsonOid& oid) {
  int n = oid.content_length();
  // For 1.3.6.1.4.1.1248.1.3 the content is 9 bytes: PDU length 26, list length 15, binding length
  // 13, and 28 bytes written in all.
  if (oid.length < 2 || n + kGetOverhead > kShortLengthMax || n + kGetOverhead + 2 > room) return -1;
  uint8_t type = next ? kEpsonGetNext : kEpsonGet;
  if (is_private(oid.content(), n)) type |= kEpsonPrivate;
  uint8_t* p = out;
  *p++ = type;
  *p++ = static_cast<uint8_t>(n + kGetOverhead);
  memcpy(p, kRequestHead, sizeof kRequestHead);
  p += sizeof kRequestHead;
  *p++ = kTagSequence;
  *p++ = static_cast<uint8_t>(n + 6);
  *p++ = kTagSequence;
  *p++ = static_cast<uint8_t>(n + 4);
  memcpy(p, oid.tlv, static_cast<size_t>(n + 2));
  p += n + 2;
  *p++ = kEpsonNull;
  *p++ = 0;
  return static_cast<int>(p - out);
}

int epson_mib_set_bindings(uint8_t* out, int room, const uint8_t* binding, int n) {
  EpsonOid oid;
  if (!epson_binding_oid(binding, n, &oid)) return -1;
  // Lengths are worked out from the inside out, because an outer header's size depends on its
  // content. A 130-byte binding gives a 3-byte list header, a body of 142, a 3-byte PDU header and
  // 145 bytes in total.
  uint8_t list_length[6], body_length[6];
  int list_h = 1 + write_length(list_length, static_cast<uint32_t>(n));
  int body = static_cast<int>(sizeof kRequestHead) + list_h + n;
  int pdu_h = 1 + write_length(body_length, static_cast<uint32_t>(body));
  if (pdu_h + body > room) return -1;
  uint8_t* p = out;
  *p++ = kEpsonSet | (is_private(oid.content(), oid.content_length()) ? kEpsonPrivate : 0);
  memcpy(p, body_length, static_cast<size_t>(pdu_h - 1));
  p += pdu_h - 1;
  memcpy(p, kRequestHead, sizeof kRequestHead);
  p += sizeof kRequestHead;
  *p++ = kTagSequence;
  memcpy(p, list_length, static_cast<size_t>(list_h - 1));
  p += list_h - 1;
  memcpy(p, binding, static_cast<size_t>(n));
  return pdu_h + body;
}

int epson_mib_set_request(uint8_t* out, int room, const EpsonOid& oid, const EpsonMibValue& value) {
  uint8_t binding[kBindingMax];
  if (oid.length < 2) return -1;
  memcpy(binding, oid.tlv, oid.length);
  // The binding is built in place: OID first, the value right behind it, then wrap puts the
  // sequence header in front.
  int v = write_value(binding + oid.length, kBindingMax - oid.length, value);
  if (v < 0) return -1;
  int n = wrap(binding, kBindingMax, kTagSequence, binding, oid.length + v);
  return n < 0 ? -1 : epson_mib_set_bindings(out, room, binding, n);
}

int epson_mib_parse_reply(const uint8_t* in, int n, EpsonOid* oid, EpsonMibValue* value,
                          EpsonReplyBindings* bindings) {
  const uint8_t* end = in + n;
  uint8_t tag;
  uint32_t length;
  int h = n > 0 ? read_header(in, end, &tag, &length) : 0;
  if (!h) return kEpsonFailed;
  const uint8_t* p = in + h;
  end = p + length;
  // Request id, error status and error index, in that order; the status in head[1] decides the
  // result.
  int32_t head[3];
  for (int32_t& field : head) {
    int used = read_small_int(p, end, &field);
    if (!used) return kEpsonFailed;
    p += used;
  }
  // The error returns come before the bindings are read, so oid, value and bindings are left
  // untouched.
  if (head[1] == kEpsonNoSuchName) return kEpsonNoSuchName;
  if (head[1] != 0) return kEpsonFailed;
  h = read_header(p, end, &tag, &length);
  if (!h || tag != kTagSequence) return kEpsonFailed;
  // This points into the caller's buffer, so it lasts only as long as that does. It spans the
  // whole binding list with its header, while only the first binding is decoded below.
  if (bindings) *bindings = {p, h + static_cast<int>(length)};
  p += h;
  end = p + length;
  h = read_header(p, end, &tag, &length);
  if (!h || tag != kTagSequence) return kEpsonFailed;
  p += h;
  end = p + length;
  int used = read_oid(p, end, oid);
  if (!used) return kEpsonFailed;
  p += used;
  return read_value(p, end, value) ? kEpsonOk : kEpsonFailed;
}

int epson_trap_parse(const uint8_t* in, int n, EpsonTrap* trap) {
  const uint8_t* end = in + n;
  uint8_t tag;
  uint32_t length;
  int h = n > 0 ? read_header(in, end, &tag, &length) : 0;
  if (!h) return 0;
  const uint8_t* p = in + h;
  end = p + length;
  int used = read_oid(p, end, &trap->enterprise);
  if (!used) return 0;
  p += used;
  // The fixed fields after the enterprise OID, in order; indexes 1 and 2 are the generic and
  // specific trap numbers. A failure from here on leaves trap partly filled.
  static const uint8_t kHeadTypes[] = {kEpsonIpAddress, kEpsonInteger, kEpsonInteger, kEpsonTimeTicks};
  EpsonMibValue v;
  for (size_t i = 0; i < sizeof kHeadTypes; ++i) {
    used = read_value(p, end, &v);
    if (!used || v.type != kHeadTypes[i]) return 0;
    if (i == 1) trap->generic = v.number;
    if (i == 2) trap->specific = v.number;
    p += used;
  }
  h = read_header(p, end, &tag, &length);
  if (!h || tag != kTagSequence) return 0;
  p += h;
  end = p + length;
  trap->count = 0;
  while (p < end) {
    h = read_header(p, end, &tag, &length);
    if (!h || tag != kTagSequence) return 0;
    const uint8_t* binding_end = p + h + length;
    EpsonTrapBinding scratch;
    // Bindings beyond the array's capacity are still checked but land in scratch and are dropped,
    // so a long trap succeeds with its first kEpsonTrapBindings entries.
    EpsonTrapBinding* b = trap->count < kEpsonTrapBindings ? &trap->bindings[trap->count] : &scratch;
    int oid_used = read_oid(p + h, binding_end, &b->oid);
    if (!oid_used || !read_value(p + h + oid_used, binding_end, &b->value)) return 0;
    if (trap->count < kEpsonTrapBindings) ++trap->count;
    // Stepping by the binding's declared length skips whatever follows its value.
    p = binding_end;
  }
  return 1;
}

int epson_binding_oid(const uint8_t* binding, int n, EpsonOid* oid) {
  uint8_t tag;
  uint32_t length;
  int h = n > 0 ? read_header(binding, binding + n, &tag, &length) : 0;
  // The tag is set only when read_header succeeds, so h must be tested first.
  return h && tag == kTagSequence && read_oid(binding + h, binding + h + length, oid) ? 1 : 0;
}
