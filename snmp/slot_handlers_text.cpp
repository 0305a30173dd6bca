// Special handlers of UTF-16 texts (little-endian code units, ended by a
// zero unit): a printer name shown as UTF-8, a text copied as it is, and
// the part of a long text beyond its first 256 bytes.
#include <cstring>

#include "snmp/handler_slots.h"
#include "snmp/message.h"

namespace {

constexpr size_t kUtf8NameSize = 70;
constexpr int kUtf16HeadBytes = 256;
constexpr int kUtf16CopyMax = 260;

// Bytes of the UTF-16 text in storage of max bytes, without its end unit.
int utf16_bytes(const uint8_t* text, int max) {
  int n = 0;
  while (n + 1 < max && (text[n] || text[n + 1])) n += 2;
  return n;
}

size_t put_utf8(char* out, size_t size, uint32_t c) {
  uint8_t b[3];
  size_t n;
  if (c < 0x80) {
    b[0] = static_cast<uint8_t>(c), n = 1;
  } else if (c < 0x800) {
    b[0] = static_cast<uint8_t>(0xC0 | c >> 6), b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F)), n = 2;
  } else {
    b[0] = static_cast<uint8_t>(0xE0 | c >> 12), b[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F)), n = 3;
  }
  if (n >= size) return 0;
  memcpy(out, b, n);
  return n;
}

void copy_utf16(SnmpValue* value, const uint8_t* from, int n) {
  memcpy(value->bytes, from, n);
  value->length = static_cast<int16_t>(n);
  value->type = kBerOctetString;
}

}  // namespace

int special_utf16_name(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  const auto* text = static_cast<const uint8_t*>(v->storage);
  int bytes = utf16_bytes(text, v->max_length);
  char out[kUtf8NameSize + 1];
  size_t n = 0;
  for (int i = 0; i < bytes; i += 2) {
    size_t used = put_utf8(out + n, sizeof out - 1 - n, text[i] | text[i + 1] << 8);
    if (!used) break;
    n += used;
  }
  out[n] = 0;
  special_put_text(value, out, kUtf8NameSize);
  return kSnmpErrNone;
}

int special_utf16_text(SnmpVariable* v, SnmpValue* value, int is_set) {
  auto* text = static_cast<uint8_t*>(v->storage);
  if (is_set) {
    if (value->length < 0 || value->length + 2 > v->max_length) return kSnmpErrBadValue;
    if (snmp_set_judging()) return kSnmpErrNone;
    memcpy(text, value->bytes, value->length);
    text[value->length] = text[value->length + 1] = 0;
    return kSnmpErrNone;
  }
  int n = utf16_bytes(text, v->max_length);
  copy_utf16(value, text, n + 6 < kUtf16CopyMax ? n : kUtf16CopyMax - 6);
  return kSnmpErrNone;
}

int special_utf16_tail(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  const auto* text = static_cast<const uint8_t*>(v->storage);
  int n = utf16_bytes(text, v->max_length);
  if (n <= kUtf16HeadBytes) {
    copy_utf16(value, text, 0);
  } else {
    copy_utf16(value, text + kUtf16HeadBytes, n - kUtf16HeadBytes);
  }
  return kSnmpErrNone;
}
