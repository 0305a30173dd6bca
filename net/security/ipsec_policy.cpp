// The security policy file: exceptions, each enabled rule's policies per
// address family (hosts first, networks after), the default policies. The
// address texts of the templates are checked before they are written, so a
// setting can only ever name an address.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "net/security/ipsec.h"
#include "net/security/ipsec_rules.h"

namespace {

// Writes the setkey script that replaces the kernel's policies with those of the settings.
// ipsec_write_policies puts out the flush commands, the broadcast and multicast exceptions, then
// two passes over the rules and last the defaults, so narrower entries stand before wider ones. In
// a pass, rule_pass picks the remotes of the wanted kind and rule_policy writes an in and an out
// line per service. The Policy struct carries what those lines share.
constexpr int kPortDhcp = 67;
constexpr int kPortNetbios = 137;
constexpr int kPortMdns = 5353;
constexpr int kPortSlp = 427;
constexpr const char* kMulticastGroups[] = {"224.0.0.1",  "224.0.0.251", "224.0.1.22", "224.0.1.60",
                                            "224.0.1.35", "224.0.1.55",  "224.0.2.3",  "239.255.255.253"};

// The port belongs to the device's end: destination of the in line, source of the out line. 17 is
// UDP.
void broadcast_exception(FILE* f, const char* a, int port) {
  fprintf(f, "spdadd 255.255.255.255 %s[%d] 17 -P in none;\n", a, port);
  fprintf(f, "spdadd %s[%d] 255.255.255.255 17 -P out none;\n", a, port);
}

// Eight groups with two directions make 16 lines for each port.
void multicast_exception(FILE* f, const char* a, int port) {
  for (const char* g : kMulticastGroups) {
    fprintf(f, "spdadd %s %s[%d] 17 -P in none;\n", g, a, port);
    fprintf(f, "spdadd %s[%d] %s 17 -P out none;\n", a, port, g);
  }
}

void exceptions(FILE* f, const char* a) {
  if (param_values.ipsec_dhcp) broadcast_exception(f, a, kPortDhcp);
  if (param_values.ipsec_netbios) broadcast_exception(f, a, kPortNetbios);
  if (param_values.ipsec_bonjour) multicast_exception(f, a, kPortMdns);
  if (param_values.ipsec_slp) multicast_exception(f, a, kPortSlp);
}

struct Policy {
  FILE* f;
  const char* remote;
  const char* local;
  const char* action;
  const char* suffix;  // the SA request, for action ipsec
};

void port_text(char* out, size_t size, int port) {
  if (port) snprintf(out, size, "[%d]", port);
  else out[0] = '\0';
}

void protocol_text(char* out, size_t size, int protocol) {
  if (protocol) snprintf(out, size, "%d", protocol);
  else snprintf(out, size, "any");
}

// The out line mirrors the in line with the ends swapped, and the port stays with the local
// address. IPP gives "R L[631] 6" in and "L[631] R 6" out.
void service_policy(const Policy& p, const IpsecService& s, int port) {
  char pt[12], proto[8];
  port_text(pt, sizeof pt, port);
  protocol_text(proto, sizeof proto, s.protocol);
  fprintf(p.f, "spdadd %s %s%s %s -P in %s%s;\n", p.remote, p.local, pt, proto, p.action, p.suffix);
  fprintf(p.f, "spdadd %s%s %s %s -P out %s%s;\n", p.local, pt, p.remote, proto, p.action, p.suffix);
}

void service_policies(const Policy& p, const char* services) {
  IpsecServiceVisit visit = [](void* ctx, const IpsecService& s, int port) {
    service_policy(*static_cast<const Policy*>(ctx), s, port);
  };
  // The visitor is a plain function pointer and cannot capture, so the Policy travels as the
  // context. The cast only drops const for the void pointer; the lambda reads it as const again.
  ipsec_for_each_service(services, visit, const_cast<Policy*>(&p));
}

void closing_exception(const Policy& p, const char* services, int action) {
  // An exception matters only where the default would discard, and a list with ALL has already
  // given this remote a policy for any traffic.
  if (param_values.ipsec_def_action != kIpsecDiscard || ipsec_list_has(services, "ALL")) return;
  if (param_values.ipsec_ftp && action != kIpsecDiscard) {
    fprintf(p.f, "spdadd %s %s any -P in none;\n", p.remote, p.local);
    fprintf(p.f, "spdadd %s %s any -P out none;\n", p.local, p.remote);
    return;
  }
  // TCP port 443 stays reachable from this remote: with a discard default, FTP off and the list
  // "IPP,LPR", this pair follows the lines for ports 631 and 515.
  fprintf(p.f, "spdadd %s %s[443] 6 -P in none;\n", p.remote, p.local);
  fprintf(p.f, "spdadd %s[443] %s 6 -P out none;\n", p.local, p.remote);
}

void rule_policy(FILE* f, const IpsecRuleView& r, const char* remote, const char* local) {
  static const char* const kActions[] = {"none", "discard", "ipsec"};
  char suffix[64] = "";
  if (r.rule->action == kIpsecRequire) {
    // With both parts the text is 45 characters long, so it fits the 64 bytes; a longer request
    // needs a larger buffer.
    snprintf(suffix, sizeof suffix, " esp/transport//require%s",
             r.exchange && r.exchange->with_ah ? " ah/transport//require" : "");
  }
  // The index stays within kActions because ipsec_enabled_rules leaves out rules with an action
  // outside 0 to 2.
  Policy p{f, remote, local, kActions[r.rule->action], suffix};
  service_policies(p, r.services->services);
  closing_exception(p, r.services->services, r.rule->action);
}

// One pass: the rule's IPv4 and IPv6 remotes that are hosts (or networks).
void rule_pass(FILE* f, const IpsecRuleView& r, const char* own_address, bool hosts) {
  const IpsecAddrTemplate* t = r.addresses;
  IpsecAddress v4, v6, local6;
  if (ipsec_parse_address(t->ip_remote, false, &v4) && v4.is_host() == hosts) {
    rule_policy(f, r, t->ip_remote, own_address);
  }
  if (ipsec_parse_address(t->ip6_remote, true, &v6) && v6.is_host() == hosts &&
      ipsec_parse_address(t->ip6_local, true, &local6)) {
    rule_policy(f, r, t->ip6_remote, t->ip6_local);
  }
}

void default_policies(FILE* f, bool v4, bool v6) {
  const char* d = param_values.ipsec_def_action == kIpsecDiscard ? "discard" : "none";
  if (v4) {
    fprintf(f, "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in %s;\n", d);
    fprintf(f, "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out %s;\n", d);
  }
  if (v6) {
    fprintf(f, "spdadd ::/0 ::/0 any -P in %s;\n", d);
    fprintf(f, "spdadd ::/0 ::/0 any -P out %s;\n", d);
  }
}

}  // namespace

void ipsec_write_policies(FILE* f, const char* path, const char* own_address) {
  // The script is loaded again whenever the settings change; without the two flushes the new
  // entries would meet the old ones still in the kernel.
  fprintf(f, "# setkey configuration file %s\n\n# Flush the SAD and SPD\nflush;\nspdflush;\n\n", path);
  exceptions(f, own_address);
  IpsecRuleView rules[kIpsecRules];
  int n = ipsec_enabled_rules(rules);
  for (int i = 0; i < n; ++i) rule_pass(f, rules[i], own_address, true);
  bool v4_default = true, v6_default = true;
  for (int i = 0; i < n; ++i) {
    rule_pass(f, rules[i], own_address, false);
    if (rules[i].rule->action != kIpsecDiscard) continue;
    // The comparison is by exact text, and the empty string stands in for null, which strcmp
    // cannot take.
    if (strcmp(rules[i].addresses->ip_remote ? rules[i].addresses->ip_remote : "", "0.0.0.0/0") == 0) v4_default = false;
    if (strcmp(rules[i].addresses->ip6_remote ? rules[i].addresses->ip6_remote : "", "::/0") == 0) v6_default = false;
  }
  default_policies(f, v4_default, v6_default);
}
