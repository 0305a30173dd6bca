// The checked walk over a name's labels and the big-endian fields.
#include "services/dns_name.h"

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

int DnsNameWalk::next(const uint8_t** label, int* length) {
  for (;;) {
    if (at_ < 0 || at_ >= size_) return -1;
    uint8_t b = message_[at_];
    if ((b & kDnsPointerBits) != kDnsPointerBits) break;
    if (at_ + 1 >= size_ || ++hops_ > kDnsPointerHops) return -1;
    if (behind_ < 0) behind_ = at_ + 2;
    at_ = (b & ~kDnsPointerBits) << 8 | message_[at_ + 1];
  }
  int n = message_[at_];
  if (n == 0) return 0;
  // The reserved label kinds (0x40, 0x80) are above the longest label too.
  if (n > kDnsLabelMax || at_ + 1 + n > size_) return -1;
  wire_ += 1 + n;
  if (wire_ > kDnsNameWireMax) return -1;
  *label = message_ + at_ + 1;
  *length = n;
  at_ += 1 + n;
  return 1;
}
