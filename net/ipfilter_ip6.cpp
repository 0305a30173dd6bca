// The allowed-hosts rules of IPv6 through libip6tc.
#include <netinet/in.h>

#include <cstring>

// This header, unlike the IPv4 one, does not declare C linkage itself.
extern "C" {
#include <libiptc/libip6tc.h>
}

#include "net/ipfilter_rules.h"
#include "net/utils.h"

namespace {

// Supplies filter_replace with the libip6tc calls and the IPv6 address part of a rule; the
// template keeps the order of steps and the error reports.
struct Ip6Api {
  using Entry = ip6t_entry;
  static constexpr const char* kName = "ipfilter6";
  static xtc_handle* init(const char* table) { return ip6tc_init(table); }
  static int flush(const char* chain, xtc_handle* h) { return ip6tc_flush_entries(chain, h); }
  static int append(const char* chain, const Entry* e, xtc_handle* h) { return ip6tc_append_entry(chain, e, h); }
  static int commit(xtc_handle* h) { return ip6tc_commit(h); }
  static void release(xtc_handle* h) { ip6tc_free(h); }
  static const char* error(int code) { return ip6tc_strerror(code); }
  static void fill_ip(Entry* e, const FilterRule& rule) {
    // With :: the zeroed source and mask stay as they are, which matches any source; otherwise
    // prefix6 becomes the mask, so 64 compares the first eight bytes.
    if (!IN6_IS_ADDR_UNSPECIFIED(&rule.source6)) {
      e->ipv6.src = rule.source6;
      ipv6_prefix_mask(rule.prefix6, &e->ipv6.smsk);
    }
    // Unlike IPv4, ip6tables compares the protocol only when IP6T_F_PROTO is set.
    if (rule.new_tcp) {
      e->ipv6.proto = IPPROTO_TCP;
      e->ipv6.flags |= IP6T_F_PROTO;
    }
    if (rule.loopback) filter_rule_iface(e->ipv6.iniface, e->ipv6.iniface_mask, sizeof e->ipv6.iniface);
  }
};

}  // namespace

int ipfilter6_replace(const FilterRule* rules, int count) { return filter_replace<Ip6Api>(rules, count); }
