// The allowed-host rows, the per-connection check and the kernel rules
// built from them.
#include "net/ipfilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "net/address.h"
#include "net/ipfilter_rules.h"
#include "net/socket.h"
#include "net/utils.h"

namespace {

constexpr uint32_t kHostMask = 0xFFFFFFFF;
constexpr int kIpv4Bytes = 4;
constexpr int kByteDigitsMax = 3;
constexpr int kByteMax = 255;
constexpr uint32_t kLoopbackNet = 127;  // first byte of 127.0.0.0/8

bool rows_built;
bool installed;

// The IPv6 addresses each name row resolved to; its IPv4 one is the row's
// own address.
struct NameIpv6 {
  in6_addr address[kNameIpv6Addresses];
  int count;
};
NameIpv6 row_ipv6[kAllowedHosts];

constexpr int kIpv4RulesMax = 2 + kAllowedHosts;
constexpr int kIpv6RulesMax = 2 + kAllowedHosts * kNameIpv6Addresses;
constexpr int kIpv6Bits = 128;
constexpr FilterRule kLoopbackAccept = {0, 0, {}, 0, true, false, true};
constexpr FilterRule kNewTcpDrop = {0, 0, {}, 0, false, true, false};

uint32_t to_u32(const Ipv4Addr& a) {
  uint32_t v;
  memcpy(&v, a.b, sizeof v);
  return v;
}

void set_u32(Ipv4Addr* a, uint32_t v) { memcpy(a->b, &v, sizeof v); }

// One decimal byte of one to three digits.
bool read_byte(const char** text, uint8_t* out) {
  const char* p = *text;
  int value = 0;
  int digits = 0;
  while (isdigit(static_cast<unsigned char>(*p)) && digits < kByteDigitsMax) {
    value = value * 10 + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || value > kByteMax || isdigit(static_cast<unsigned char>(*p))) return false;
  *out = static_cast<uint8_t>(value);
  *text = p;
  return true;
}

// The first `count` bytes as a network with its mask.
HostPattern network(const uint8_t* bytes, int count) {
  uint8_t address[kIpv4Bytes] = {};
  uint8_t mask[kIpv4Bytes] = {};
  memcpy(address, bytes, static_cast<size_t>(count));
  memset(mask, 0xff, static_cast<size_t>(count));
  HostPattern p = {kPatternAddress, 0, 0};
  memcpy(&p.address, address, sizeof p.address);
  memcpy(&p.mask, mask, sizeof p.mask);
  return p;
}

// The rest of a pattern from its first star: at most one star for each
// byte left, so "10.*" and "10.*.*.*" name the same network.
bool stars_to_end(const char* p, int bytes_left) {
  for (;;) {
    if (*p++ != '*') return false;
    --bytes_left;
    if (!*p) return true;
    if (*p++ != '.' || bytes_left == 0) return false;
  }
}

HostPattern parse_numbers(const char* p) {
  const HostPattern invalid = {kPatternInvalid, 0, kHostMask};
  uint8_t bytes[kIpv4Bytes];
  for (int count = 0; count < kIpv4Bytes;) {
    if (!read_byte(&p, &bytes[count++])) return invalid;
    if (count == kIpv4Bytes) return *p ? invalid : network(bytes, count);
    if (*p++ != '.') return invalid;
    if (*p == '*') return stars_to_end(p, kIpv4Bytes - count) ? network(bytes, count) : invalid;
  }
  return invalid;
}

// An IPv6 address, or a network as address/prefix length (0..128) whose
// host bits are cleared. A zone ("%eth0") names no host on the network.
HostPattern parse_ipv6(const char* text) {
  HostPattern p = {kPatternInvalid, 0, kHostMask};
  char address[INET6_ADDRSTRLEN];
  size_t length = strcspn(text, "/");
  if (length >= sizeof address) return p;
  memcpy(address, text, length);
  address[length] = '\0';
  int bits = kIpv6Bits;
  if (text[length] == '/') {
    const char* digits = text + length + 1;
    char* end = nullptr;
    long n = strtol(digits, &end, 10);
    if (!isdigit(static_cast<unsigned char>(*digits)) || *end || n > kIpv6Bits) return p;
    bits = static_cast<int>(n);
  }
  if (inet_pton(AF_INET6, address, &p.address6) != 1) return p;
  ipv6_clear_host_bits(bits, &p.address6);
  p.kind = kPatternAddress6;
  p.prefix6 = bits;
  return p;
}

// A host name may begin with a digit (RFC 1123): a first label of letters,
// digits and hyphens names a host unless it is all digits (an address,
// mistyped or not).
bool names_host(const char* text) {
  size_t label = strcspn(text, ".");
  for (size_t i = 0; i < label; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isalnum(c) && c != '-') return false;
  }
  return !host_is_ipv4_literal(text);
}

// A peer as the rows judge it: an IPv4-mapped address counts as its IPv4
// address.
enum class PeerKind { kLoopback, kIpv4, kIpv6, kOther };

struct Peer {
  PeerKind kind;
  uint32_t ipv4;
  in6_addr ipv6;
};

Peer peer_of(const sockaddr* address) {
  Peer p = {PeerKind::kOther, 0, {}};
  if (sockaddr_ipv4(address, &p.ipv4)) {
    p.kind = (ntohl(p.ipv4) >> 24) == kLoopbackNet ? PeerKind::kLoopback : PeerKind::kIpv4;
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 sin6;
    memcpy(&sin6, address, sizeof sin6);
    p.ipv6 = sin6.sin6_addr;
    p.kind = IN6_IS_ADDR_LOOPBACK(&p.ipv6) ? PeerKind::kLoopback : PeerKind::kIpv6;
  }
  return p;
}

bool holds_ipv6(const NameIpv6& name, const in6_addr& address) {
  for (int k = 0; k < name.count; ++k) {
    if (IN6_ARE_ADDR_EQUAL(&name.address[k], &address)) return true;
  }
  return false;
}

// Whether an address row of either family covers the peer.
bool address_covers(const HostPattern& p, const Peer& peer) {
  if (p.kind == kPatternAddress) return peer.kind == PeerKind::kIpv4 && (peer.ipv4 & p.mask) == p.address;
  if (p.kind == kPatternAddress6) {
    return peer.kind == PeerKind::kIpv6 && ipv6_in_network(peer.ipv6, p.address6, p.prefix6);
  }
  return false;
}

bool row_matches(int i, const Peer& peer) {
  const AllowedHost& row = param_values.ip[i];
  HostPattern p = ipfilter_parse(row.sender);
  if (address_covers(p, peer)) return true;
  if (p.kind != kPatternName) return false;
  // A name matches only the addresses it resolved to.
  if (peer.kind == PeerKind::kIpv6) return holds_ipv6(row_ipv6[i], peer.ipv6);
  return to_u32(row.address) != 0 && peer.ipv4 == to_u32(row.address);
}

// The rules of an active list, one family each: loopback, each allowed
// host or network, then no new TCP connection from anyone else.
int ipv4_rules(FilterRule* rules) {
  int n = 0;
  rules[n++] = kLoopbackAccept;
  for (int i = 0; i < kAllowedHosts; ++i) {
    const AllowedHost& row = param_values.ip[i];
    HostPattern p = ipfilter_parse(row.sender);
    if (p.kind == kPatternAddress) rules[n++] = {p.address, p.mask, {}, 0, false, false, true};
    uint32_t resolved = to_u32(row.address);
    if (p.kind == kPatternName && resolved != 0) rules[n++] = {resolved, kHostMask, {}, 0, false, false, true};
  }
  rules[n++] = kNewTcpDrop;
  return n;
}

int ipv6_rules(FilterRule* rules) {
  int n = 0;
  rules[n++] = kLoopbackAccept;
  for (int i = 0; i < kAllowedHosts; ++i) {
    HostPattern p = ipfilter_parse(param_values.ip[i].sender);
    if (p.kind == kPatternAddress6) rules[n++] = {0, 0, p.address6, p.prefix6, false, false, true};
    if (p.kind != kPatternName) continue;
    const NameIpv6& name = row_ipv6[i];
    for (int k = 0; k < name.count; ++k) rules[n++] = {0, 0, name.address[k], kIpv6Bits, false, false, true};
  }
  rules[n++] = kNewTcpDrop;
  return n;
}

// The name of a row to its IPv4 address: false when it has none.
bool resolve_ipv4(AllowedHost* row) {
  HostParam host;
  host.name = row->sender;
  host_resolve(&host);
  uint32_t address;
  memcpy(&address, host.ipv4, sizeof address);
  if (address == 0) return false;
  set_u32(&row->address, address);
  return true;
}

// The name of row i to its IPv6 addresses, those of the latest answer:
// false when it has none.
bool resolve_ipv6(int i) {
  NameIpv6 found = {};
  int n = host_resolve_ipv6(param_values.ip[i].sender, found.address, kNameIpv6Addresses);
  found.count = n <= 0 ? 0 : n < kNameIpv6Addresses ? n : kNameIpv6Addresses;
  row_ipv6[i] = found;
  return found.count > 0;
}

}  // namespace

HostPattern ipfilter_parse(const char* pattern) {
  if (!pattern || !pattern[0]) return {kPatternEmpty, 0, kHostMask};
  if (pattern[0] == '*') return {kPatternAny, 0, 0};
  // No host name holds a colon.
  if (strchr(pattern, ':')) return parse_ipv6(pattern);
  if (!isdigit(static_cast<unsigned char>(pattern[0])) || names_host(pattern)) return {kPatternName, 0, kHostMask};
  return parse_numbers(pattern);
}

void ipfilter_rows_build() {
  memset(row_ipv6, 0, sizeof row_ipv6);
  for (int i = 0; i < kAllowedHosts; ++i) {
    AllowedHost& row = param_values.ip[i];
    HostPattern p = ipfilter_parse(row.sender);
    // An empty row keeps its address; it matches nobody all the same.
    if (p.kind != kPatternEmpty) set_u32(&row.address, p.address);
    set_u32(&row.mask, p.mask);
    if (p.kind == kPatternName) task_create(ip_store_task, kStoreTaskStack, kStoreAllowedHost, i, "ipno");
  }
  rows_built = true;
}

void ipfilter_resolve_row(int i) {
  if (i < 0 || i >= kAllowedHosts) return;
  AllowedHost& row = param_values.ip[i];
  if (ipfilter_parse(row.sender).kind != kPatternName) return;
  // The IPv4 address goes into the kernel without waiting for the IPv6
  // question, whose servers may be slow to say there is none.
  if (resolve_ipv4(&row) && installed) ipfilter_install();
  if (resolve_ipv6(i) && installed) ipfilter_install();
}

bool ipfilter_list_active() {
  for (const AllowedHost& row : param_values.ip) {
    if (ipfilter_parse(row.sender).kind == kPatternAny) return false;
  }
  return true;
}

bool ipfilter_peer_allowed(const sockaddr* peer) {
  if (!ipfilter_list_active()) return true;
  Peer p = peer_of(peer);
  if (p.kind == PeerKind::kLoopback) return true;
  if (p.kind == PeerKind::kOther) return false;
  for (int i = 0; i < kAllowedHosts; ++i) {
    if (row_matches(i, p)) return true;
  }
  return false;
}

namespace {

constexpr size_t kSenderTextSize = 256;  // the longest pattern a row takes, and its end

// The row whose setting name names (an alias of its member number too),
// or -1.
int sender_row(const char* name) {
  uint32_t position;
  if (!params_lookup(name, &position)) return -1;
  const void* value = param_value_at(position);
  for (int i = 0; i < kAllowedHosts; ++i) {
    if (value == &param_values.ip[i].sender) return i;
  }
  return -1;
}

}  // namespace

void SenderListChange::load_saved() {
  char name[16], text[kSenderTextSize];
  for (int i = 0; i < kAllowedHosts; ++i) {
    snprintf(name, sizeof name, "ip%d_sender", i + 1);
    if (params_get_stored_text(name, text, sizeof text) < 0) text[0] = '\0';
    rows_[i] = ipfilter_parse(text);
  }
}

void SenderListChange::note(const char* name, const char* value) {
  int row = sender_row(name);
  if (row < 0 || params_refuses(name, value)) return;
  if (named_++ == 0) load_saved();
  rows_[row] = ipfilter_parse(value);
}

bool SenderListChange::shuts_out(const sockaddr* peer) const {
  if (named_ == 0) return false;
  Peer p = peer_of(peer);
  bool ip = p.kind == PeerKind::kIpv4 || p.kind == PeerKind::kIpv6;
  for (const HostPattern& row : rows_) {
    if (row.kind == kPatternAny || (ip && row.kind == kPatternName) || address_covers(row, p)) return false;
  }
  return p.kind != PeerKind::kLoopback;
}

int ipfilter_flush() {
  ipfilter6_replace(nullptr, 0);
  return ipfilter4_replace(nullptr, 0);
}

int ipfilter_apply() {
  if (!ipfilter_list_active()) return 0;
  FilterRule rules6[kIpv6RulesMax];
  ipfilter6_replace(rules6, ipv6_rules(rules6));
  FilterRule rules4[kIpv4RulesMax];
  return ipfilter4_replace(rules4, ipv4_rules(rules4));
}

void ipfilter_install() {
  if (!rows_built) return;
  installed = true;
  // Each replaces the whole chain in one commit.
  if (!ipfilter_apply()) ipfilter_flush();
}

void ipfilter_remove() {
  if (installed) ipfilter_flush();
}

int Socket::peer_allowed() { return ipfilter_peer_allowed(reinterpret_cast<const sockaddr*>(&remote)) ? 1 : 0; }
