// The kernel side of the allowed-hosts filter: the INPUT chain of table
// "filter" replaced through libiptc (IPv4) and libip6tc (IPv6). Each rule
// is a source match or an interface match, optionally only new TCP
// connections (SYN without ACK), with target ACCEPT or DROP.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_tcpudp.h>

constexpr const char* kFilterTable = "filter";
constexpr const char* kFilterChain = "INPUT";
constexpr const char* kLoopbackIf = "lo";

struct FilterRule {
  uint32_t source;   // IPv4 only, network order
  uint32_t mask;
  in6_addr source6;  // IPv6 only: a host or network, or :: for any source
  int prefix6;       // the leading bits of source6 that match
  bool loopback;     // arriving on the loopback interface
  bool new_tcp;     // only TCP segments with SYN and without ACK, FIN, RST
  bool accept;      // ACCEPT, else DROP
};

// Flush the chain, append the rules and commit: 1, or 0 (reported).
int ipfilter4_replace(const FilterRule* rules, int count);
// The same for IPv6, with the rules' IPv6 sources.
int ipfilter6_replace(const FilterRule* rules, int count);

struct xtc_handle;

// The part of a rule entry behind the address family's own header: the
// "tcp" match of new connections when asked for, then the standard target.
constexpr size_t kTcpMatchSize = XT_ALIGN(sizeof(xt_entry_match)) + XT_ALIGN(sizeof(xt_tcp));
constexpr size_t kTargetSize = XT_ALIGN(sizeof(xt_standard_target));
constexpr size_t kRuleTailMax = kTcpMatchSize + kTargetSize;

// Writes the tail into zeroed memory at `at`; returns its size and the
// target's offset within it.
inline size_t filter_rule_tail(uint8_t* at, const FilterRule& rule, size_t* target_at) {
  constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10;
  constexpr uint16_t kAnyPortHigh = 0xffff;
  size_t offset = 0;
  if (rule.new_tcp) {
    auto* match = reinterpret_cast<xt_entry_match*>(at);
    match->u.user.match_size = kTcpMatchSize;
    snprintf(match->u.user.name, sizeof match->u.user.name, "%s", "tcp");
    auto* tcp = reinterpret_cast<xt_tcp*>(match->data);
    tcp->spts[1] = kAnyPortHigh;
    tcp->dpts[1] = kAnyPortHigh;
    tcp->flg_mask = kTcpFin | kTcpSyn | kTcpRst | kTcpAck;
    tcp->flg_cmp = kTcpSyn;
    offset = kTcpMatchSize;
  }
  *target_at = offset;
  auto* target = reinterpret_cast<xt_standard_target*>(at + offset);
  target->target.u.user.target_size = kTargetSize;
  snprintf(target->target.u.user.name, sizeof target->target.u.user.name, "%s", rule.accept ? "ACCEPT" : "DROP");
  return offset + kTargetSize;
}

// An exact interface match: the name and a mask over it and its NUL.
inline void filter_rule_iface(char* name, unsigned char* mask, size_t size) {
  snprintf(name, size, "%s", kLoopbackIf);
  memset(mask, 0xff, strlen(kLoopbackIf) + 1);
}

// The one way both families replace the chain. Api gives the library's
// calls, its entry type and how a rule fills the entry's address part.
template <class Api>
int filter_replace(const FilterRule* rules, int count) {
  using Entry = typename Api::Entry;
  xtc_handle* handle = Api::init(kFilterTable);
  if (!handle) {
    fprintf(stderr, "%s: %s\n", Api::kName, Api::error(errno));
    return 0;
  }
  int ok = Api::flush(kFilterChain, handle);
  for (int i = 0; ok && i < count; ++i) {
    alignas(Entry) uint8_t buffer[sizeof(Entry) + kRuleTailMax] = {};
    auto* entry = reinterpret_cast<Entry*>(buffer);
    Api::fill_ip(entry, rules[i]);
    size_t target_at = 0;
    size_t tail = filter_rule_tail(entry->elems, rules[i], &target_at);
    entry->target_offset = static_cast<uint16_t>(sizeof(Entry) + target_at);
    entry->next_offset = static_cast<uint16_t>(sizeof(Entry) + tail);
    ok = Api::append(kFilterChain, entry, handle);
  }
  if (ok) ok = Api::commit(handle);
  if (!ok) fprintf(stderr, "%s: %s\n", Api::kName, Api::error(errno));
  Api::release(handle);
  return ok ? 1 : 0;
}
