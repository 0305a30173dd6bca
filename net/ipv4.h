// The small raw IPv4/UDP input beside the kernel's stack: it checks every
// IPv4 frame the raw socket sees and hands datagrams of the vendor
// configuration protocol (UDP 3289) and DHCP replies (UDP 68) to their
// handlers.
#pragma once
#include <cstdint>

struct FrameBuffer;

constexpr int kIpv4HeaderMin = 20;
constexpr int kUdpHeaderSize = 8;
constexpr uint8_t kIpProtoUdp = 17;
constexpr uint16_t kEnpcPort = 3289;
constexpr uint16_t kBootpClientPort = 68;  // DHCP and BOOTP replies

// A checked datagram: addresses in network order, ports in host order.
struct UdpDatagram {
  uint32_t source;
  uint32_t destination;
  uint16_t source_port;
  uint16_t destination_port;
  uint8_t* payload;
  int length;
};

// Returns non-zero when the frame may be freed, 0 when the handler kept it.
using UdpPortHandler = int (*)(FrameBuffer* frame, const UdpDatagram& datagram);
// The vendor configuration protocol's handler of port 3289. Null: dropped.
void udp_set_enpc_handler(UdpPortHandler handler);
// The DHCP client's handler of port 68 (replies before it has an address).
// Null: dropped.
void udp_set_bootp_handler(UdpPortHandler handler);
// Whether each of the two handlers is set (start-up checks its hooks).
bool udp_enpc_handler_set();
bool udp_bootp_handler_set();

// Frame handler of IPv4 (header and the bytes behind it): 1 (free) unless
// a handler kept the frame.
// The ones'-complement sum of length bytes as big-endian words, added to
// start and folded to 16 bits (a header's checksum is its complement).
uint16_t ipv4_sum(const uint8_t* data, int length, uint32_t start);
int ip_input(FrameBuffer* frame, uint8_t* header, int length);
// The UDP part of a checked IPv4 packet (header and its total length).
int udp_input(FrameBuffer* frame, const uint8_t* ip_header, uint8_t* udp, int length);
// 1 for BOOTP/DHCP replies (67 -> 68) and NetBIOS datagrams (from 138); the
// header must hold at least its two ports.
int udp_bootp_or_netbios(const uint8_t* udp_header);
