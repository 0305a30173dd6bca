// DHCP/BOOTP message building and reply decoding. Every option is bounded
// by the datagram and by its own length.
#include "services/address/dhcp_wire.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/byte_order.h"
#include "net/ipv4.h"

namespace {

constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kOptionOverload = 52;
constexpr uint8_t kOverloadFile = 1, kOverloadSname = 2;
constexpr int kOptionArea = kBootpMessageSize - kBootpOptionsOffset;
constexpr uint32_t kInfiniteLease = 0xFFFFFFFF;
// A lease of 0 seconds would have to be renewed before it is used; it is
// taken as a minute, so the client asks again soon, not never.
constexpr uint32_t kZeroLeaseTaken = 60;
constexpr int kMacSize = 6;

uint32_t address_at(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint32_t cut(uint32_t v, uint32_t max) { return v < max ? v : max; }

void copy_text(char* out, int max, const uint8_t* value, int length) {
  int n = length < max ? length : max;
  memcpy(out, value, n);
  out[n] = '\0';
}

// Infinite is 0 in a DhcpLease.
uint32_t lease_seconds(uint32_t v) {
  if (v == kInfiniteLease) return 0;
  return v == 0 ? kZeroLeaseTaken : cut(v, kLeaseMax);
}

// One option whose length has been checked against the datagram.
void take_option(DhcpLease* l, uint8_t code, const uint8_t* v, int n) {
  bool address = n == 4, list = n >= 4 && n % 4 == 0;
  switch (code) {
    case 1: if (address) l->mask = address_at(v); break;
    case 2: if (n == 4) { l->has_time_offset = true; l->time_offset = static_cast<int32_t>(get_be32(v)); } break;
    case 3: if (list) l->router = address_at(v); break;
    case 6:
      if (!list) break;
      l->dns[0] = address_at(v);
      l->dns_count = n > 4 ? 2 : 1;
      if (n > 4) l->dns[1] = address_at(v + 4);
      break;
    case 12: copy_text(l->host_name, kDhcpHostNameMax, v, n); break;
    case 15: copy_text(l->domain, kDhcpDomainMax, v, n); break;
    case 42: if (list) l->ntp = address_at(v); break;
    case 51:
      if (n != 4) break;
      l->lease = lease_seconds(get_be32(v));
      if (!l->t1) l->t1 = l->lease / 2;
      if (!l->t2) l->t2 = static_cast<uint32_t>(uint64_t{l->lease} * 7 / 8);
      break;
    case 53: if (n == 1) l->message_type = v[0]; break;
    case 54: if (address) l->server = address_at(v); break;
    case 58: if (n == 4) l->t1 = cut(get_be32(v), kRenewalMax); break;
    case 59: if (n == 4) l->t2 = cut(get_be32(v), kRenewalMax); break;
    case 69: if (list) l->smtp = address_at(v); break;
    default: break;
  }
}

// No renewal for an infinite lease; otherwise T1 <= T2 <= lease.
void order_times(DhcpLease* l) {
  if (l->lease == 0) {
    l->t1 = l->t2 = 0;
    return;
  }
  if (l->t2 == 0 || l->t2 > l->lease) l->t2 = static_cast<uint32_t>(uint64_t{l->lease} * 7 / 8);
  if (l->t1 == 0 || l->t1 > l->t2) l->t1 = l->t2 < l->lease / 2 ? l->t2 : l->lease / 2;
}

// The options from `from` up to `end` into the lease; the value of an
// overload option among them, 0 when there is none.
int walk_options(const uint8_t* msg, int from, int end, DhcpLease* l) {
  int overload = 0;
  for (int p = from; p < end;) {
    uint8_t code = msg[p];
    if (code == kOptionEnd) break;
    if (code == kOptionPad) {
      ++p;
      continue;
    }
    if (p + 2 > end || p + 2 + msg[p + 1] > end) break;
    if (code == kOptionOverload && msg[p + 1] == 1) overload = msg[p + 2];
    take_option(l, code, msg + p + 2, msg[p + 1]);
    p += 2 + msg[p + 1];
  }
  return overload;
}

}  // namespace

void dhcp_message_init(uint8_t* msg, uint32_t xid, const uint8_t* mac) {
  memset(msg, 0, kBootpMessageSize);
  msg[kBootpOp] = 1;
  msg[1] = 1;
  msg[2] = kMacSize;
  uint32_t x = htonl(xid);
  memcpy(msg + kBootpXid, &x, 4);
  memcpy(msg + kBootpChaddr, mac, kMacSize);
  memcpy(msg + kBootpCookie, kCookie, sizeof kCookie);
}

DhcpOptionWriter::DhcpOptionWriter(uint8_t* msg) : area_(msg + kBootpOptionsOffset) { memset(area_, 0, kOptionArea); }

void DhcpOptionWriter::add(uint8_t code, const void* value, int length) {
  // Room for this option and the end option behind it.
  if (length < 0 || length > 255 || used_ + 2 + length + 1 > kOptionArea) return;
  area_[used_++] = code;
  area_[used_++] = static_cast<uint8_t>(length);
  memcpy(area_ + used_, value, length);
  used_ += length;
}

void DhcpOptionWriter::finish() { area_[used_] = kOptionEnd; }

bool dhcp_reply_matches(const uint8_t* msg, int length, uint32_t xid, const uint8_t* mac) {
  if (length < kBootpOptionsOffset || msg[kBootpOp] != 2) return false;
  if (memcmp(msg + kBootpCookie, kCookie, sizeof kCookie) != 0) return false;
  if (memcmp(msg + kBootpChaddr, mac, kMacSize) != 0) return false;
  return get_be32(msg + kBootpXid) == xid;
}

int dhcp_message_type(const uint8_t* msg, int length) {
  DhcpLease l;
  dhcp_read_lease(msg, length, &l);
  return l.message_type;
}

void dhcp_read_lease(const uint8_t* msg, int length, DhcpLease* l) {
  *l = DhcpLease{};
  if (length < kBootpOptionsOffset) return;
  l->offered = address_at(msg + kBootpYiaddr);
  l->server = address_at(msg + kBootpSiaddr);
  // Options that did not fit go on in file, then in sname (RFC 2131 4.1).
  int overload = walk_options(msg, kBootpOptionsOffset, length, l);
  if (overload & kOverloadFile) walk_options(msg, kBootpFile, kBootpCookie, l);
  if (overload & kOverloadSname) walk_options(msg, kBootpSname, kBootpFile, l);
  order_times(l);
}

void dhcp_build_datagram(uint8_t* out, const uint8_t* msg) {
  uint8_t* ip = out;
  uint8_t* udp = out + kDhcpIpHeaderSize;
  memset(out, 0, kDhcpIpHeaderSize + kDhcpUdpHeaderSize);
  memcpy(udp + kDhcpUdpHeaderSize, msg, kBootpMessageSize);
  const uint16_t udp_length = kDhcpUdpHeaderSize + kBootpMessageSize;
  put_be16(udp, kDhcpClientPort);
  put_be16(udp + 2, kDhcpServerPort);
  put_be16(udp + 4, udp_length);
  // Pseudo-header: 0.0.0.0, 255.255.255.255, protocol 17, UDP length.
  uint32_t pseudo = 0xffff + 0xffff + 17 + udp_length;
  uint16_t sum = static_cast<uint16_t>(~ipv4_sum(udp, udp_length, pseudo));
  put_be16(udp + 6, sum ? sum : 0xffff);
  ip[0] = 0x45;
  put_be16(ip + 2, kDhcpDatagramSize);
  ip[8] = 64;
  ip[9] = 17;
  memset(ip + 16, 0xff, 4);
  put_be16(ip + 10, static_cast<uint16_t>(~ipv4_sum(ip, kDhcpIpHeaderSize, 0)));
}
