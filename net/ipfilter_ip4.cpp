// The allowed-hosts rules of IPv4 through libiptc.
#include <libiptc/libiptc.h>
#include <netinet/in.h>

#include "net/ipfilter_rules.h"

namespace {

// Supplies filter_replace with the libiptc calls and the IPv4 address part of a rule, so the order
// of steps, flush, append, commit and release, stays in the shared template.
struct Ip4Api {
  using Entry = ipt_entry;
  static constexpr const char* kName = "ipfilter";
  static xtc_handle* init(const char* table) { return iptc_init(table); }
  static int flush(const char* chain, xtc_handle* h) { return iptc_flush_entries(chain, h); }
  static int append(const char* chain, const Entry* e, xtc_handle* h) { return iptc_append_entry(chain, e, h); }
  static int commit(xtc_handle* h) { return iptc_commit(h); }
  static void release(xtc_handle* h) { iptc_free(h); }
  static const char* error(int code) { return iptc_strerror(code); }
  // The entry arrives zeroed, so a rule with source and mask 0 matches any source, as the loopback
  // and drop rules need.
  static void fill_ip(Entry* e, const FilterRule& rule) {
    e->ip.src.s_addr = rule.source;
    e->ip.smsk.s_addr = rule.mask;
    if (rule.new_tcp) e->ip.proto = IPPROTO_TCP;
    if (rule.loopback) filter_rule_iface(e->ip.iniface, e->ip.iniface_mask, sizeof e->ip.iniface);
  }
};

}  // namespace

int ipfilter4_replace(const FilterRule* rules, int count) { return filter_replace<Ip4Api>(rules, count); }
