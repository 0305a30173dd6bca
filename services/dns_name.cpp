// The checked walk over a name's labels.
#include "services/dns_name.h"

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
