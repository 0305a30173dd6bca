// Raw IPv4 and UDP input: header checks, destination filter, checksums,
// and the hand-over of vendor configuration datagrams.
#include "net/ipv4.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/byte_order.h"
#include "net/address.h"
#include "net/frame.h"
#include "net/if.h"

namespace {

// Takes a raw IPv4 packet through ip_input, which drops what is malformed, fragmented, not UDP or
// not meant for the device, and on to udp_input. That one checks the UDP length and checksum and
// calls one of two handlers by destination port. The handlers are file-wide pointers put in place
// by the setters. A result of 1 lets the caller free the frame; 0 comes only from a handler that
// kept it.
constexpr uint8_t kIpVersion4 = 4;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kFragmentOffset = 0x1fff;
constexpr uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251, host order
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;
constexpr uint16_t kBootpServer = 67;
constexpr uint16_t kNetbiosDatagram = 138;

UdpPortHandler enpc_handler;
UdpPortHandler bootp_handler;

uint32_t get_addr(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

bool for_device(uint32_t destination) {
  uint32_t own = net_ipv4_addr();
  return destination == own || destination == ip_broadcast() || destination == htonl(kLimitedBroadcast) ||
         destination == htonl(kMdnsGroup);
}

}  // namespace

// An odd last byte counts as the high half of a word: 45 00 ff gives 0x4500 + 0xff00 = 0x14400,
// folded to 0x4401.
uint16_t ipv4_sum(const uint8_t* data, int length, uint32_t start) {
  uint32_t sum = start;
  int i = 0;
  for (; i + 1 < length; i += 2) sum += get_be16(data + i);
  if (i < length) sum += static_cast<uint32_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

void udp_set_enpc_handler(UdpPortHandler handler) { enpc_handler = handler; }

void udp_set_bootp_handler(UdpPortHandler handler) { bootp_handler = handler; }

bool udp_enpc_handler_set() { return enpc_handler != nullptr; }

bool udp_bootp_handler_set() { return bootp_handler != nullptr; }

int udp_bootp_or_netbios(const uint8_t* udp) {
  uint16_t source = get_be16(udp);
  uint16_t destination = get_be16(udp + 2);
  return (source == kBootpServer && destination == kBootpClientPort) || source == kNetbiosDatagram;
}

int ip_input(FrameBuffer* frame, uint8_t* h, int length) {
  if (length < kIpv4HeaderMin || (h[0] >> 4) != kIpVersion4) return 1;
  int header_length = (h[0] & 0x0f) * 4;
  int total = get_be16(h + 2);
  // The total may be less than length, since short Ethernet frames carry padding; later steps use
  // the total.
  if (header_length < kIpv4HeaderMin || header_length > length || total < header_length || total > length) return 1;
  if (get_be16(h + 6) & (kMoreFragments | kFragmentOffset)) return 1;
  // Summed with its own checksum, an intact header gives 0xffff.
  if (ipv4_sum(h, header_length, 0) != 0xffff || h[8] == 0) return 1;
  if (h[9] != kIpProtoUdp) return 1;
  uint8_t* udp = h + header_length;
  int udp_length = total - header_length;
  if (udp_length < kUdpHeaderSize) return 1;
  // DHCP replies must pass before the device has an address. The test for 0 keeps an unset address
  // from matching destination 0.0.0.0.
  bool accepted = udp_bootp_or_netbios(udp) || (net_ipv4_addr() != 0 && for_device(get_addr(h + 16)));
  if (!accepted) return 1;
  return udp_input(frame, h, udp, udp_length);
}

int udp_input(FrameBuffer* frame, const uint8_t* ip, uint8_t* udp, int length) {
  if (length < kUdpHeaderSize) return 1;
  int udp_length = get_be16(udp + 4);
  if (udp_length < kUdpHeaderSize || udp_length > length) return 1;
  bool checksum_pending = frame && (frame->flags & kFrameChecksumPending);
  // A checksum of 0 means the sender computed none.
  if (get_be16(udp + 6) != 0 && !checksum_pending) {
    // Pseudo-header: source, destination, protocol and UDP length.
    uint32_t pseudo = ipv4_sum(ip + 12, 8, kIpProtoUdp + static_cast<uint32_t>(udp_length));
    if (ipv4_sum(udp, udp_length, pseudo) != 0xffff) return 1;
  }
  // The payload points into the frame, so it lasts only as long as the frame does.
  UdpDatagram d = {get_addr(ip + 12), get_addr(ip + 16), get_be16(udp), get_be16(udp + 2), udp + kUdpHeaderSize,
                   udp_length - kUdpHeaderSize};
  UdpPortHandler handler = nullptr;
  if (d.destination_port == kEnpcPort) handler = enpc_handler;
  if (d.destination_port == kBootpClientPort) handler = bootp_handler;
  return handler ? handler(frame, d) : 1;
}
