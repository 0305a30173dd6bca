// The PML codec. Every decoder checks the bytes it has before it reads and
// the holder it fills before it writes: a printer's answer never runs past
// the 512-byte value holder or the OID holder and its length byte.
#include "snmp/pml.h"

#include <cstring>

namespace {

constexpr uint8_t kSubidLong = 0x80;
constexpr int kSubidBytesMax = 4;
constexpr int kOidHeader = 2;
constexpr int kValueHeader = 2;
constexpr int kBerSubidMax = 4;  // ber_encode_subid takes values below 2^28
constexpr uint8_t kBerPrefix13 = 0x2B;
constexpr int kSkippedSubids = 2;  // an OID value starts with 1.3

// The next PML sub-identifier at *cursor: 1, or 0 when it runs past end.
int pml_next_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* subid) {
  const uint8_t* p = *cursor;
  if (p >= end) return 0;
  if (*p < kSubidLong) {
    *subid = *p;
    *cursor = p + 1;
    return 1;
  }
  int n = *p & ~kSubidLong;
  if (n < 1 || n > kSubidBytesMax || end - p - 1 < n) return 0;
  uint32_t v = 0;
  for (int i = 1; i <= n; ++i) v = v << 8 | p[i];
  *subid = v;
  *cursor = p + 1 + n;
  return 1;
}

// PML sub-identifiers from p to end appended as BER to out (holding *used
// of capacity bytes): 1, or 0 when one is malformed or the holder is full.
int pml_subids_to_ber(const uint8_t* p, const uint8_t* end, uint8_t* out, int capacity, int* used) {
  while (p < end) {
    uint32_t subid;
    if (!pml_next_subid(&p, end, &subid)) return 0;
    uint8_t encoded[kBerSubidMax];
    int n = ber_encode_subid(subid, encoded);
    if (!n || *used + n > capacity) return 0;
    memcpy(out + *used, encoded, n);
    *used += n;
  }
  return 1;
}

int put_subid(uint8_t* out, int room, uint32_t subid) {
  if (subid < kSubidLong) {
    if (room < 1) return -1;
    out[0] = static_cast<uint8_t>(subid);
    return 1;
  }
  int n = subid > 0xFFFF ? (subid > 0xFFFFFF ? 4 : 3) : 2;
  if (room < 1 + n) return -1;
  out[0] = static_cast<uint8_t>(kSubidLong | n);
  for (int i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(subid >> (8 * (n - 1 - i)));
  return 1 + n;
}

int put_oid(uint8_t* out, int room, const SnmpOid* oid) {
  if (room < kOidHeader) return -1;
  const uint8_t* p = oid->content;
  const uint8_t* end = p + oid->length;
  int n = kOidHeader;
  while (p < end) {
    uint32_t subid;
    if (!ber_next_subid(&p, end, &subid)) return -1;
    int used = put_subid(out + n, room - n, subid);
    if (used < 0) return -1;
    n += used;
  }
  int length = n - kOidHeader;
  if (length > kPmlLengthMax) return -1;
  out[0] = static_cast<uint8_t>(length >> 8);
  out[1] = static_cast<uint8_t>(length);
  return n;
}

// The integer in the fewest big-endian bytes (at least one); a signed one
// keeps its sign bit.
int put_integer(uint8_t* out, int room, uint8_t type, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  int n = 4;
  if (type == kPmlSigned) {
    // Drop leading bytes that only repeat the sign.
    for (uint32_t top9; n > 1 && ((top9 = v >> ((n - 1) * 8 - 1) & 0x1FF) == 0 || top9 == 0x1FF);) --n;
  } else {
    while (n > 1 && !(v >> ((n - 1) * 8))) --n;
  }
  if (room < kValueHeader + n) return -1;
  out[0] = type;
  out[1] = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) out[kValueHeader + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return kValueHeader + n;
}

int put_bytes(uint8_t* out, int room, uint8_t type, const SnmpValue* value) {
  int n = value->length < 0 ? 0 : value->length;
  if (n > kPmlLengthMax || room < kValueHeader + n) return -1;
  out[0] = static_cast<uint8_t>(type | n >> 8);
  out[1] = static_cast<uint8_t>(n);
  memcpy(out + kValueHeader, value->bytes, n);
  return kValueHeader + n;
}

int put_value(uint8_t* out, int room, const SnmpValue* value, uint8_t type) {
  bool integer = ber_is_integer_type(value->type);
  switch (type) {
    case kPmlEnum:
    case kPmlSigned:
    case kPmlCollection:
      return integer ? put_integer(out, room, type, value->integer) : 0;
    case kPmlString:
    case kPmlBinary:
      return integer || value->type == kBerNull ? 0 : put_bytes(out, room, type, value);
    default:
      return 0;
  }
}

int32_t get_integer(const uint8_t* p, int n, bool is_signed) {
  uint32_t v = is_signed && n > 0 && (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return static_cast<int32_t>(v);
}

int decode_oid_value(const uint8_t* p, int n, SnmpValue* value) {
  value->type = kBerOid;
  value->length = 0;
  if (n < 2) return 1;
  const uint8_t* end = p + n;
  uint32_t skipped;
  for (int i = 0; i < kSkippedSubids; ++i) {
    if (!pml_next_subid(&p, end, &skipped)) return 0;
  }
  value->bytes[0] = kBerPrefix13;
  int used = 1;
  if (!pml_subids_to_ber(p, end, value->bytes, kSnmpValueMax, &used)) return 0;
  value->length = static_cast<int16_t>(used);
  return 1;
}

}  // namespace

int pml_encode_request(uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value, uint8_t type) {
  int n = put_oid(out, room, oid);
  if (n < 0 || !value) return n;
  int v = put_value(out + n, room - n, value, type);
  return v <= 0 ? v : n + v;
}

int pml_decode_value(const uint8_t* in, int available, SnmpValue* value) {
  if (available < kValueHeader) return 0;
  uint8_t type = in[0] & kPmlTypeMask;
  int n = (in[0] & 0x3) << 8 | in[1];
  if (n > available - kValueHeader) return 0;
  const uint8_t* data = in + kValueHeader;
  switch (type) {
    case kPmlEnum:
    case kPmlSigned:
      // Only the low four bytes of a longer number fit the holder.
      value->integer = get_integer(n > 4 ? data + n - 4 : data, n > 4 ? 4 : n, type == kPmlSigned);
      value->type = kBerInteger;
      value->length = 4;
      return 1;
    case kPmlOid:
      return decode_oid_value(data, n, value);
    case kPmlReal:
    case kPmlString:
    case kPmlBinary:
    case kPmlCollection:
      // Like a BER string, the text keeps a terminating NUL in the holder.
      if (n >= kSnmpValueMax) return 0;
      memcpy(value->bytes, data, n);
      value->bytes[n] = 0;
      value->type = kBerOctetString;
      value->length = static_cast<int16_t>(n);
      return 1;
    case kPmlErrorCode:
    case kPmlNull:
      value->type = kBerNull;
      value->length = 0;
      return 1;
    default:
      return 1;
  }
}

int pml_oid_to_ber(const uint8_t* in, int available, SnmpOid* oid) {
  if (available < kOidHeader) return 0;
  int n = (in[0] & 0x3) << 8 | in[1];
  if (n > available - kOidHeader) return 0;
  int used = 0;
  if (!pml_subids_to_ber(in + kOidHeader, in + kOidHeader + n, oid->content, kSnmpOidMax, &used)) return 0;
  oid->length = static_cast<uint8_t>(used);
  return 1;
}
