// The allowed-host rows, the per-connection check and the kernel rules
// built from them.
#include "net/ipfilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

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

// A host name may begin with a digit (RFC 1123): one whose first label
// holds a letter or hyphen is a name; all digits there, it is an address
// (mistyped or not).
bool names_host(const char* text) {
  size_t label = strcspn(text, ".");
  bool named = false;
  for (size_t i = 0; i < label; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isalnum(c) && c != '-') return false;
    named = named || !isdigit(c);
  }
  return named;
}

// No row names an IPv6 host: only loopback passes besides IPv4 hosts.
enum class PeerKind { kLoopback, kIpv4, kOther };

PeerKind peer_kind(const sockaddr* peer, uint32_t* address) {
  if (!sockaddr_ipv4(peer, address)) {
    if (peer->sa_family != AF_INET6) return PeerKind::kOther;
    sockaddr_in6 sin6;
    memcpy(&sin6, peer, sizeof sin6);
    return IN6_IS_ADDR_LOOPBACK(&sin6.sin6_addr) ? PeerKind::kLoopback : PeerKind::kOther;
  }
  return (ntohl(*address) >> 24) == kLoopbackNet ? PeerKind::kLoopback : PeerKind::kIpv4;
}

bool row_matches(int i, uint32_t peer) {
  const AllowedHost& row = param_values.ip[i];
  HostPattern p = ipfilter_parse(row.sender);
  if (p.kind == kPatternAddress) return (peer & p.mask) == p.address;
  // A name matches only the address it resolved to.
  if (p.kind == kPatternName) return to_u32(row.address) != 0 && peer == to_u32(row.address);
  return false;
}

// The IPv4 rules of an active list: loopback, each allowed host or
// network, then no new TCP connection from anyone else.
int ipv4_rules(FilterRule* rules) {
  int n = 0;
  rules[n++] = {0, 0, true, false, true};
  for (int i = 0; i < kAllowedHosts; ++i) {
    const AllowedHost& row = param_values.ip[i];
    HostPattern p = ipfilter_parse(row.sender);
    if (p.kind == kPatternAddress) rules[n++] = {p.address, p.mask, false, false, true};
    uint32_t resolved = to_u32(row.address);
    if (p.kind == kPatternName && resolved != 0) rules[n++] = {resolved, kHostMask, false, false, true};
  }
  rules[n++] = {0, 0, false, true, false};
  return n;
}

}  // namespace

HostPattern ipfilter_parse(const char* pattern) {
  if (!pattern || !pattern[0]) return {kPatternEmpty, 0, kHostMask};
  if (pattern[0] == '*') return {kPatternAny, 0, 0};
  if (!isdigit(static_cast<unsigned char>(pattern[0])) || names_host(pattern)) return {kPatternName, 0, kHostMask};
  return parse_numbers(pattern);
}

void ipfilter_rows_build() {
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
  HostParam host;
  host.name = row.sender;
  host_resolve(&host);
  uint32_t address;
  memcpy(&address, host.ipv4, sizeof address);
  if (address == 0) return;
  set_u32(&row.address, address);
  if (installed) ipfilter_install();
}

bool ipfilter_list_active() {
  for (const AllowedHost& row : param_values.ip) {
    if (ipfilter_parse(row.sender).kind == kPatternAny) return false;
  }
  return true;
}

bool ipfilter_peer_allowed(const sockaddr* peer) {
  if (!ipfilter_list_active()) return true;
  uint32_t address;
  PeerKind kind = peer_kind(peer, &address);
  if (kind != PeerKind::kIpv4) return kind == PeerKind::kLoopback;
  for (int i = 0; i < kAllowedHosts; ++i) {
    if (row_matches(i, address)) return true;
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
  uint32_t address;
  PeerKind kind = peer_kind(peer, &address);
  for (const HostPattern& p : rows_) {
    if (p.kind == kPatternAny) return false;
    if (kind != PeerKind::kIpv4) continue;
    if (p.kind == kPatternName || (p.kind == kPatternAddress && (address & p.mask) == p.address)) return false;
  }
  return kind != PeerKind::kLoopback;
}

int ipfilter_flush() {
  ipfilter6_replace(nullptr, 0);
  return ipfilter4_replace(nullptr, 0);
}

int ipfilter_apply() {
  if (!ipfilter_list_active()) return 0;
  FilterRule rules[kFilterRulesMax];
  int n = ipv4_rules(rules);
  const FilterRule ipv6_rules[] = {{0, 0, true, false, true}, {0, 0, false, true, false}};
  ipfilter6_replace(ipv6_rules, static_cast<int>(std::size(ipv6_rules)));
  return ipfilter4_replace(rules, n);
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
