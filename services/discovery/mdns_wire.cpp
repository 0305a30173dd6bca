// DNS names in messages: the checked reader and the compressing writer.
#include "services/discovery/mdns_wire.h"

#include <cstring>

namespace {

constexpr uint8_t kPointerBits = 0xC0;
constexpr int kPointerMax = 0x3FFF;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Labels i.. of a written name at offset equal the given labels.
bool suffix_matches(const DnsWriter& w, int offset, const char* const* labels, int count) {
  DnsName n;
  int at = offset;
  if (!dns_name_read(w.base, w.length, &at, &n) || n.count != count) return false;
  for (int i = 0; i < count; ++i) {
    if (strlen(labels[i]) != n.length[i] || !dns_label_equal(n.label[i], n.length[i], labels[i])) return false;
  }
  return true;
}

}  // namespace

uint16_t dns_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t dns_get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void dns_put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void dns_put32(uint8_t* p, uint32_t v) {
  dns_put16(p, static_cast<uint16_t>(v >> 16));
  dns_put16(p + 2, static_cast<uint16_t>(v));
}

int dns_name_read(const uint8_t* message, int size, int* offset, DnsName* out) {
  out->count = 0;
  int at = *offset;
  int end = -1;  // where the name ends in place, once a pointer was taken
  int total = 0;
  for (int hops = 0;;) {
    if (at < 0 || at >= size) return 0;
    uint8_t n = message[at];
    if (n == 0) break;
    if ((n & kPointerBits) == kPointerBits) {
      if (at + 1 >= size || ++hops > kDnsPointerHops) return 0;
      if (end < 0) end = at + 2;
      at = (n & ~kPointerBits) << 8 | message[at + 1];
      continue;
    }
    if (n > kDnsLabelMax || at + 1 + n > size || out->count >= kDnsLabelsMax) return 0;
    total += n + 1;
    if (total > kDnsNameMax) return 0;
    memcpy(out->label[out->count], message + at + 1, n);
    out->label[out->count][n] = '\0';
    out->length[out->count++] = n;
    at += 1 + n;
  }
  *offset = end >= 0 ? end : at + 1;
  return 1;
}

bool dns_label_equal(const char* a, int a_length, const char* b) {
  for (int i = 0; i < a_length; ++i) {
    if (b[i] == '\0' || lower(a[i]) != lower(b[i])) return false;
  }
  return b[a_length] == '\0';
}

void DnsWriter::begin(uint8_t* buffer, int size) {
  base = buffer;
  capacity = size;
  length = 0;
  suffix_count = 0;
}

bool DnsWriter::put(const void* data, int n) {
  if (n < 0 || length + n > capacity) return false;
  memcpy(base + length, data, n);
  length += n;
  return true;
}

bool DnsWriter::put16(uint16_t v) {
  uint8_t b[2];
  dns_put16(b, v);
  return put(b, sizeof b);
}

bool DnsWriter::put32(uint32_t v) {
  uint8_t b[4];
  dns_put32(b, v);
  return put(b, sizeof b);
}

bool DnsWriter::put_name(const char* const* labels, int count) {
  for (int i = 0; i < count; ++i) {
    for (int s = 0; s < suffix_count; ++s) {
      if (!suffix_matches(*this, suffix[s], labels + i, count - i)) continue;
      return put16(static_cast<uint16_t>(kPointerBits << 8 | suffix[s]));
    }
    size_t n = strlen(labels[i]);
    if (n == 0 || n > static_cast<size_t>(kDnsLabelMax)) return false;
    if (length <= kPointerMax && suffix_count < kSuffixMax) suffix[suffix_count++] = static_cast<uint16_t>(length);
    uint8_t len = static_cast<uint8_t>(n);
    if (!put(&len, 1) || !put(labels[i], static_cast<int>(n))) return false;
  }
  uint8_t zero = 0;
  return put(&zero, 1);
}
