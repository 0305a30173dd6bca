// DNS names in wire form, as the resolver and the mDNS responder read them:
// one walk over labels and compression pointers with every offset and length
// checked against the message.
#pragma once
#include <cstdint>

constexpr int kDnsHeaderSize = 12;
constexpr int kDnsLabelMax = 63;
constexpr int kDnsNameWireMax = 255;  // bytes of a name in wire form, root label included
constexpr int kDnsPointerHops = 16;   // compression pointers followed per name
constexpr uint8_t kDnsPointerBits = 0xC0;
constexpr uint16_t kDnsTypeA = 1;
constexpr uint16_t kDnsTypeAaaa = 28;  // RFC 3596
constexpr uint16_t kDnsClassIn = 1;

// The labels of the name at offset of a message of size bytes, one by one.
class DnsNameWalk {
 public:
  DnsNameWalk(const uint8_t* message, int size, int offset) : message_(message), size_(size), at_(offset) {}
  // 1 with the next label (its bytes as read, any value, not terminated),
  // 0 at the end of the name, or -1 when the name is malformed: beyond the
  // end, a pointer loop or too many hops, a reserved label kind or a label
  // too long, or more than kDnsNameWireMax bytes in all.
  int next(const uint8_t** label, int* length);
  // The offset behind the name in place, once next() gave 0.
  int end() const { return behind_ >= 0 ? behind_ : at_ + 1; }

 private:
  const uint8_t* message_;
  int size_;
  int at_;           // the next length byte or pointer
  int behind_ = -1;  // behind the first pointer taken
  int hops_ = 0;
  int wire_ = 1;     // the name's bytes so far, its root label counted
};
