// BER (X.690) as SNMPv1 uses it: definite lengths of up to four bytes,
// integers of up to four significant bytes, OIDs in encoded form.
#include "snmp/ber.h"

#include <cstring>

namespace {

// Converts between the bytes of SNMPv1 messages and the agent's value holders, one TLV at a time.
// Decoding is layered: the length reader feeds the header reader, which proves that tag, length
// and content lie inside the input, and the typed decoders read content only after that.
// snmp_decode_value and snmp_encode_value pick the typed routine from the tag. No state is kept
// between calls; a return of 0 means failure, and output arguments are meaningful only after a
// nonzero return.
constexpr uint8_t kLongForm = 0x80;
constexpr int kMaxLengthBytes = 4;
constexpr int kMaxIntBytes = 4;
// Five bytes carry 35 bits, so this cap alone does not keep a sub-identifier within 32 bits;
// ber_next_subid also tests the value.
constexpr int kMaxSubidBytes = 5;
constexpr uint32_t kSubidLimit = 0x10000000;  // encoder refuses 2^28 and above
constexpr int kOidMinEncoded = 2;

}  // namespace

bool ber_is_integer_type(uint8_t type) {
  return type == kBerInteger || type == kBerCounter || type == kBerGauge || type == kBerTimeTicks ||
         type == kBerUInteger32;
}

// Below 0x80 the byte is the length itself; otherwise its low seven bits count the big-endian
// bytes that follow. 82 01 30 gives 304 and returns 3. Only the length field is checked against
// end, not the content.
int ber_decode_length(const uint8_t* p, const uint8_t* end, uint32_t* length) {
  if (p >= end) return 0;
  if (*p < kLongForm) {
    *length = *p;
    return 1;
  }
  int n = *p & ~kLongForm;
  // A count of zero is BER's indefinite form, which is refused.
  if (n < 1 || n > kMaxLengthBytes || end - p - 1 < n) return 0;
  uint32_t v = 0;
  for (int i = 1; i <= n; ++i) v = v << 8 | p[i];
  *length = v;
  return 1 + n;
}

int ber_decode_header(const uint8_t* p, const uint8_t* end, uint8_t* tag, uint32_t* length) {
  if (p >= end) return 0;
  int n = ber_decode_length(p + 1, end, length);
  if (!n) return 0;
  // The content must lie within the input as well.
  if (*length > static_cast<uint32_t>(end - p - 1 - n)) return 0;
  *tag = *p;
  return 1 + n;
}

// The tag is not checked here, only used to choose sign extension. Empty content yields 0, and
// content over four bytes is reduced to its last four; ber_int_fits tells whether that loses
// anything.
int ber_decode_int(const uint8_t* p, const uint8_t* end, int32_t* value, int* used) {
  uint8_t tag;
  uint32_t length;
  int head = ber_decode_header(p, end, &tag, &length);
  if (!head) return 0;
  const uint8_t* c = p + head;
  int skip = length > kMaxIntBytes ? static_cast<int>(length) - kMaxIntBytes : 0;
  int n = static_cast<int>(length) - skip;
  uint32_t v = 0;
  // Starting from all ones extends the sign: INTEGER content FF becomes -1, while a Gauge with FF
  // becomes 255.
  if (n > 0 && tag == kBerInteger && (c[skip] & 0x80)) v = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) v = v << 8 | c[skip + i];
  *value = static_cast<int32_t>(v);
  if (used) *used = n;
  return head + static_cast<int>(length);
}

bool ber_int_fits(const uint8_t* p, const uint8_t* end) {
  uint8_t tag;
  uint32_t length;
  int head = ber_decode_header(p, end, &tag, &length);
  if (!head) return false;
  const uint8_t* c = p + head;
  uint32_t skip = length > kMaxIntBytes ? length - kMaxIntBytes : 0;
  // The fill follows the top bit of the four kept bytes. INTEGER 00 80 00 00 00 needs FF in front
  // and fails, because those four bytes alone would read as negative; the same content as a
  // Counter passes.
  uint8_t fill = skip && tag == kBerInteger && (c[skip] & 0x80) ? 0xFF : 0x00;
  for (uint32_t i = 0; i < skip; ++i) {
    if (c[i] != fill) return false;
  }
  return true;
}

int ber_decode_string(const uint8_t* p, const uint8_t* end, uint8_t* destination, int* capacity) {
  uint8_t tag;
  uint32_t length;
  int head = ber_decode_header(p, end, &tag, &length);
  if (!head) return 0;
  // The destination is left untouched here, without even a NUL, so callers must go by the returned
  // capacity.
  if (length == 0) {
    *capacity = 0;
    return head;
  }
  if (destination) {
    uint32_t room = static_cast<uint32_t>(*capacity);
    // An octet string needs one spare byte for the NUL added below: with capacity 8, seven bytes
    // fit and eight are refused. Other tags may fill the buffer exactly.
    if (length > room || (tag == kBerOctetString && length == room)) return 0;
    memcpy(destination, p + head, length);
    if (tag == kBerOctetString) destination[length] = 0;
  }
  *capacity = static_cast<int>(length);
  return head + static_cast<int>(length);
}

int ber_decode_oid(const uint8_t* p, const uint8_t* end, SnmpValue* value) {
  uint8_t tag;
  uint32_t length;
  int head = ber_decode_header(p, end, &tag, &length);
  if (!head || tag != kBerOid || length < 1 || length > kSnmpValueMax) return 0;
  // Echoed in a response, a cut sub-identifier would make the whole
  // message unreadable.
  if (!ber_oid_sound(p + head, length)) return 0;
  memcpy(value->bytes, p + head, length);
  value->type = kBerOid;
  value->length = static_cast<int16_t>(length);
  return head + static_cast<int>(length);
}

// Tags outside these groups return 0. The type is stored only on success, but length may already
// have changed on failure, so a rejected value must not be used.
int snmp_decode_value(const uint8_t* p, const uint8_t* end, SnmpValue* value) {
  if (p >= end) return 0;
  uint8_t tag = *p;
  int used = 0;
  if (tag == kBerNull) {
    if (end - p < 2 || p[1] != 0) return 0;
    used = 2;
    value->length = 0;
  } else if (ber_is_integer_type(tag)) {
    used = ber_decode_int(p, end, &value->integer, nullptr);
    value->length = 4;
  } else if (tag == kBerOctetString || tag == kBerHwAddress || tag == kBerIpAddress) {
    int capacity = kSnmpValueMax;
    used = ber_decode_string(p, end, value->bytes, &capacity);
    value->length = static_cast<int16_t>(capacity);
  } else if (tag == kBerOid) {
    used = ber_decode_oid(p, end, value);
  }
  if (used) value->type = tag;
  return used;
}

int ber_next_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* subid) {
  const uint8_t* p = *cursor;
  uint32_t v = 0;
  for (int i = 0; i < kMaxSubidBytes && p < end; ++i) {
    // The next shift adds seven bits, so v must still be below 2^25. On any failure the caller's
    // cursor stays where it was.
    if (v >> 25) return 0;  // would not fit 32 bits
    v = v << 7 | (*p & 0x7F);
    if (!(*p++ & 0x80)) {
      *subid = v;
      *cursor = p;
      return 1;
    }
  }
  return 0;
}

bool ber_oid_sound(const uint8_t* content, uint32_t length) {
  const uint8_t* end = content + length;
  uint32_t subid;
  while (content < end) {
    if (!ber_next_subid(&content, end, &subid)) return false;
  }
  return true;
}

// When one OID is a prefix of the other, the shorter sorts first: 1.3.6 comes before 1.3.6.1.
int ber_compare_oid(const uint8_t* a, int a_length, const uint8_t* b, int b_length) {
  const uint8_t* ae = a + a_length;
  const uint8_t* be = b + b_length;
  while (a < ae && b < be) {
    uint32_t x, y;
    // An unterminated tail compares as its bytes, after every whole sub-identifier.
    if (!ber_next_subid(&a, ae, &x)) x = 0xFFFFFFFFu;
    if (!ber_next_subid(&b, be, &y)) y = 0xFFFFFFFFu;
    if (x != y) return x < y ? -1 : 1;
    // A failed read does not advance its cursor, so without this exit two unreadable tails would
    // loop forever.
    if (x == 0xFFFFFFFFu) return 0;
  }
  if (a < ae) return 1;
  return b < be ? -1 : 0;
}

int ber_encode_length(uint8_t* p, int n, const uint8_t* content) {
  if (n < 0 || n > kBerMaxContent) return 0;
  int head = n < 0x80 ? 1 : n <= 0xFF ? 2 : 3;
  // The content moves before the header is written, since the two may overlap and the header would
  // overwrite its first bytes. With null content only the header is written, yet n still counts in
  // the result.
  if (content) memmove(p + head, content, n);
  if (head == 1) {
    p[0] = static_cast<uint8_t>(n);
  } else if (head == 2) {
    p[0] = 0x81;
    p[1] = static_cast<uint8_t>(n);
  } else {
    p[0] = 0x82;
    p[1] = static_cast<uint8_t>(n >> 8);
    p[2] = static_cast<uint8_t>(n);
  }
  return head + n;
}

int ber_encode_int(uint8_t* p, uint8_t tag, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  int n = kMaxIntBytes;
  if (tag == kBerInteger) {
    // Drop leading bytes that only repeat the sign.
    while (n > 1) {
      // These nine bits are the leading byte and the sign bit of the next; if all are equal, the
      // leading byte is redundant. 128 stops at 00 80, while -128 shrinks to 80.
      uint32_t top9 = v >> ((n - 1) * 8 - 1) & 0x1FF;
      if (top9 != 0 && top9 != 0x1FF) break;
      --n;
    }
  } else {
    while (n > 1 && !(v >> ((n - 1) * 8))) --n;
  }
  // An unsigned value whose top bit is set gets a zero byte so that it does not read as negative:
  // Gauge 128 is sent as 00 80.
  bool pad = tag != kBerInteger && (v >> (n * 8 - 1) & 1);
  p[0] = tag;
  p[1] = static_cast<uint8_t>(n + (pad ? 1 : 0));
  int at = 2;
  if (pad) p[at++] = 0;
  for (int i = n - 1; i >= 0; --i) p[at++] = static_cast<uint8_t>(v >> (i * 8));
  return at;
}

int ber_encode_null(uint8_t* p) {
  p[0] = kBerNull;
  p[1] = 0;
  return 2;
}

int ber_encode_oid(uint8_t* p, const SnmpOid* oid) {
  if (oid->length < kOidMinEncoded) return 0;
  p[0] = kBerOid;
  p[1] = oid->length;
  memcpy(p + 2, oid->content, oid->length);
  return oid->length + 2;
}

// Writes seven bits per byte, high group first, with the top bit set on all but the last: 300
// becomes 82 2C. The limit keeps the result to four bytes, which out must have room for.
int ber_encode_subid(uint32_t value, uint8_t* out) {
  if (value >= kSubidLimit) return 0;
  int n = 1;
  while (n < 4 && value >> (7 * n)) ++n;
  for (int i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (7 * (n - 1 - i)) & 0x7F);
    out[i] = i < n - 1 ? (b | 0x80) : b;
  }
  return n;
}

int snmp_encode_value(uint8_t* p, const SnmpValue* value) {
  uint8_t type = value->type;
  if (ber_is_integer_type(type)) return ber_encode_int(p, type, value->integer);
  if (type == kBerOctetString || type == kBerIpAddress || type == kBerHwAddress || type == kBerOid) {
    int n = value->length < 0 ? 0 : value->length;
    p[0] = type == kBerHwAddress ? kBerOctetString : type;
    return 1 + ber_encode_length(p + 1, n, value->bytes);
  }
  // Types not handled above, kBerText among them, go out as NULL.
  return ber_encode_null(p);
}

int snmp_value_encoded_max(const SnmpValue* value) {
  // Tag, length, a possible zero pad and four value bytes.
  if (ber_is_integer_type(value->type)) return 7;
  // Tag plus the longest length header, three bytes; this also covers the two bytes of a NULL.
  return 4 + (value->length < 0 ? 0 : value->length);
}
