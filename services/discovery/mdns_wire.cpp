// DNS names in mDNS messages: read into labels, and the compressing writer.
#include "services/discovery/mdns_wire.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

// A compression pointer keeps 14 of its 16 bits for the offset, so a name that starts beyond this
// cannot be pointed at.
constexpr int kPointerMax = 0x3FFF;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Labels i.. of a written name at offset equal the given labels.
bool suffix_matches(const DnsWriter& w, int offset, const char* const* labels, int count) {
  DnsName n;
  int at = offset;
  // Reads the written name back from the message, following its pointers, so a name stored partly
  // as a pointer still compares in full. Offsets of the name now being written find no match: it
  // has no end yet, and the walk stops at w.length with an error.
  if (!dns_name_read(w.base, w.length, &at, &n) || n.count != count) return false;
  for (int i = 0; i < count; ++i) {
    if (strlen(labels[i]) != n.length[i] || !dns_label_equal(n.label[i], n.length[i], labels[i])) return false;
  }
  return true;
}

}  // namespace

int dns_name_read(const uint8_t* message, int size, int* offset, DnsName* out) {
  out->count = 0;
  DnsNameWalk walk(message, size, *offset);
  const uint8_t* label;
  int n, step;
  while ((step = walk.next(&label, &n)) > 0) {
    // Tested before the copy, so a ninth label is refused. A label is at most 63 bytes, which
    // leaves room for the NUL.
    if (out->count >= kDnsLabelsMax) return 0;
    memcpy(out->label[out->count], label, n);
    out->label[out->count][n] = '\0';
    out->length[out->count++] = static_cast<uint8_t>(n);
  }
  if (step < 0) return 0;
  *offset = walk.end();
  return 1;
}

bool dns_label_equal(const char* a, int a_length, const char* b) {
  for (int i = 0; i < a_length; ++i) {
    // The NUL test keeps the loop from running past the end of a shorter b.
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
  put_be16(b, v);
  return put(b, sizeof b);
}

bool DnsWriter::put32(uint32_t v) {
  uint8_t b[4];
  put_be32(b, v);
  return put(b, sizeof b);
}

bool DnsWriter::put_label(const char* label) {
  size_t n = strlen(label);
  // A zero length byte would end the name early, and lengths above 63 run into the bits that mark
  // pointers.
  if (n == 0 || n > static_cast<size_t>(kDnsLabelMax)) return false;
  uint8_t len = static_cast<uint8_t>(n);
  return put(&len, 1) && put(label, static_cast<int>(n));
}

bool DnsWriter::put_name_whole(const char* const* labels, int count) {
  for (int i = 0; i < count; ++i) {
    if (!put_label(labels[i])) return false;
  }
  uint8_t zero = 0;
  return put(&zero, 1);
}

bool DnsWriter::put_name(const char* const* labels, int count) {
  // Tries the longest remaining suffix first. With a._ipp._tcp.local at offset 12, _ipp sits at
  // 14, so b._ipp._tcp.local becomes the label b and the pointer 0xC00E.
  for (int i = 0; i < count; ++i) {
    for (int s = 0; s < suffix_count; ++s) {
      if (!suffix_matches(*this, suffix[s], labels + i, count - i)) continue;
      // A pointer ends the name, so no root byte follows it.
      return put16(static_cast<uint16_t>(kDnsPointerBits << 8 | suffix[s]));
    }
    // Noted before the label is written, while length is still its offset. With the table full the
    // name is written all the same, but later names cannot point to it.
    if (length <= kPointerMax && suffix_count < kSuffixMax) suffix[suffix_count++] = static_cast<uint16_t>(length);
    if (!put_label(labels[i])) return false;
  }
  uint8_t zero = 0;
  return put(&zero, 1);
}
