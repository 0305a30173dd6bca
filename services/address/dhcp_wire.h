// DHCP and BOOTP messages (RFC 951, 2131, 2132): the request a client sends,
// the IPv4 and UDP headers it needs before it has an address, and the checks
// and option walk of a reply. Pure functions over byte ranges.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kBootpMessageSize = 548;
constexpr int kBootpFixedSize = 236;  // up to the magic cookie
constexpr int kBootpOptionsOffset = 240;
constexpr int kDhcpDatagramSize = 576;  // with IPv4 and UDP headers
constexpr int kDhcpIpHeaderSize = 20;
constexpr int kDhcpUdpHeaderSize = 8;
constexpr uint16_t kDhcpServerPort = 67;
constexpr uint16_t kDhcpClientPort = 68;
constexpr int kDhcpHostNameMax = 63;
constexpr int kDhcpDomainMax = 255;
constexpr uint32_t kLeaseMax = 0x2000000;   // longer leases are cut to this
constexpr uint32_t kRenewalMax = 0x1000000;  // and T1, T2 to this

// Offsets in the message.
constexpr int kBootpOp = 0;
constexpr int kBootpXid = 4;
constexpr int kBootpSecs = 8;
constexpr int kBootpFlags = 10;
constexpr int kBootpCiaddr = 12;
constexpr int kBootpYiaddr = 16;
constexpr int kBootpSiaddr = 20;
constexpr int kBootpChaddr = 28;
constexpr int kBootpSname = 44;
constexpr int kBootpFile = 108;
constexpr int kBootpCookie = 236;

enum DhcpMessageType : uint8_t {
  kDhcpDiscover = 1,
  kDhcpOffer = 2,
  kDhcpRequest = 3,
  kDhcpDecline = 4,
  kDhcpAck = 5,
  kDhcpNak = 6,
  kDhcpRelease = 7,
};

// What a reply says, addresses in network order (0: not given).
struct DhcpLease {
  uint8_t message_type;
  uint32_t offered;  // yiaddr
  uint32_t server;   // option 54, else siaddr
  uint32_t mask;
  uint32_t router;
  uint32_t dns[2];
  int dns_count;
  uint32_t ntp;
  uint32_t smtp;
  bool has_time_offset;
  int32_t time_offset;  // seconds
  uint32_t lease, t1, t2;  // seconds; lease 0: infinite, no renewal
  char host_name[kDhcpHostNameMax + 1];
  char domain[kDhcpDomainMax + 1];
};

// The fixed part of a client message: op 1, Ethernet, xid, chaddr, cookie.
void dhcp_message_init(uint8_t* msg, uint32_t xid, const uint8_t* mac);

// Appends options to a message's option area, never past its end.
class DhcpOptionWriter {
public:
  explicit DhcpOptionWriter(uint8_t* msg);
  void add(uint8_t code, const void* value, int length);
  void add_byte(uint8_t code, uint8_t value) { add(code, &value, 1); }
  void add_address(uint8_t code, uint32_t address) { add(code, &address, 4); }
  // The end option; the rest of the area is zero.
  void finish();

private:
  uint8_t* area_;
  int used_ = 0;
};

// A reply that answers us: long enough for the fixed part and cookie, a
// BOOTREPLY, our hardware address and xid.
bool dhcp_reply_matches(const uint8_t* msg, int length, uint32_t xid, const uint8_t* mac);
// Option 53 of a reply, 0 when absent (a BOOTP reply).
int dhcp_message_type(const uint8_t* msg, int length);
// Walk the options of a matching reply into lease, also those a server
// moved into the file and sname fields (option 52); the times come out
// with T1 <= T2 <= lease.
void dhcp_read_lease(const uint8_t* msg, int length, DhcpLease* lease);

// The 576-byte IPv4/UDP datagram 0.0.0.0:68 -> 255.255.255.255:67 around
// the 548-byte message.
void dhcp_build_datagram(uint8_t* out, const uint8_t* msg);
