// The IKE configuration: one section per remote host of a rule that
// requires IPsec (one "anonymous" section for networks and the any
// address), and the pre-shared keys of the named sections. Only checked
// texts reach the files: an address, a list of algorithm names, a key
// without line breaks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "net/security/ipsec.h"
#include "net/security/ipsec_rules.h"

namespace {

// Builds the racoon configuration from the enabled rules that require IPsec. ipsec_write_ike drops
// rules that section_valid refuses and passes each IPv4 and IPv6 remote to remote_section, which
// picks a section for one host or the single shared anonymous one. Either is a remote block for
// phase 1 followed by sainfo blocks for phase 2. Validation has to come first, because the writers
// print the checked settings without testing them again.
constexpr int kLifetimeMin = 600;
constexpr const char* kPh1Encryption[] = {"des", "3des", "aes"};
constexpr const char* kPh1Hash[] = {"md5", "sha1"};

// A phase-1 algorithm setting: a number names a row of the table, a word
// is taken as it is.
const char* algorithm(const char* text, const char* const* table, int rows) {
  if (text && isdigit(static_cast<unsigned char>(text[0]))) {
    int i = atoi(text);
    // For encryption, "1" gives 3des and "2" gives aes; a row outside the table gives null, which
    // makes section_valid refuse the rule.
    return i >= 0 && i < rows ? table[i] : nullptr;
  }
  return ipsec_token_list(text) ? text : nullptr;
}

// The streams are borrowed, and the caller may pass one stream for both, as setup_text does.
struct Ike {
  FILE* conf;
  FILE* psk;
  bool anonymous_written;
};

// name and remote point into the IpsecAddress on remote_section's stack, so a Section must not
// outlive that call.
struct Section {
  const char* name;  // an address, or "anonymous"
  const IpsecRuleView* rule;
  const char* local;
  const char* remote;
};

// Tests what the writers print through %s, where a null would be undefined. pfs_group and the
// lifetimes are left out of the test because their lines are simply omitted when unusable.
bool section_valid(const IpsecKeyExchange* k) {
  bool ok = ipsec_token_list(k->modes) && ipsec_token_list(k->encryption_algo_ph2) &&
            ipsec_token_list(k->auth_algo_ph2) && ipsec_dh_group(k->dh_group) &&
            algorithm(k->encryption_algo_ph1, kPh1Encryption, 3) && algorithm(k->hash_algo_ph1, kPh1Hash, 2);
  if (!ok) printf("ipsec: key exchange template %s has an invalid setting\n", k->name ? k->name : "");
  return ok;
}

// Also writes the brace that closes the sainfo block its caller opened. A lifetime of 599 gets no
// line, 600 does.
void phase2_body(FILE* f, const IpsecKeyExchange* k) {
  if (const char* pfs = ipsec_dh_group(k->pfs_group)) fprintf(f, "        pfs_group %s;\n", pfs);
  if (k->lifetime_ph2 >= kLifetimeMin) fprintf(f, "        lifetime time %d sec;\n", k->lifetime_ph2);
  fprintf(f, "        encryption_algorithm %s;\n", k->encryption_algo_ph2);
  fprintf(f, "        authentication_algorithm %s;\n", k->auth_algo_ph2);
  fprintf(f, "        compression_algorithm deflate;\n}\n\n");
}

void remote_block(FILE* f, const Section& s, bool anonymous) {
  const IpsecTemplate* t = s.rule->sa;
  const IpsecKeyExchange* k = s.rule->exchange;
  if (t->certificate) fprintf(f, "path certificate \"%s\";\n\n", "/flash");
  else fprintf(f, "path pre_shared_key \"%s\";\n\n", kPskFile);
  fprintf(f, "remote %s {\n        exchange_mode %s;\n", s.name, k->modes);
  // There is no fixed peer to call here, so racoon waits for the other side and takes the policy
  // from its proposal.
  if (anonymous) fprintf(f, "        generate_policy on;\n        passive on;\n");
  if (k->lifetime_ph1 >= kLifetimeMin) fprintf(f, "        lifetime time %d sec;\n", k->lifetime_ph1);
  if (t->certificate) {
    fprintf(f, "        certificate_type x509 \"cert_srv.pem\" \"cert_pkey.pem\";\n");
    fprintf(f, "        verify_cert %s;\n", t->verify ? "on" : "off");
    fprintf(f, "        my_identifier asn1dn;\n        peers_identifier asn1dn;\n");
  }
  fprintf(f, "        proposal {\n");
  fprintf(f, "                encryption_algorithm %s;\n", algorithm(k->encryption_algo_ph1, kPh1Encryption, 3));
  fprintf(f, "                hash_algorithm %s;\n", algorithm(k->hash_algo_ph1, kPh1Hash, 2));
  fprintf(f, "                authentication_method %s;\n", t->certificate ? "rsasig" : "pre_shared_key");
  fprintf(f, "                dh_group %s;\n        }\n}\n\n", ipsec_dh_group(k->dh_group));
}

struct SainfoContext {
  FILE* f;
  const Section* section;
};

// With L and R as the two addresses, LPR opens "sainfo address L[515] 6 address R 6" and ALL,
// whose port and protocol are 0, "sainfo address L any address R any".
void sainfo_entry(void* context, const IpsecService& service, int port) {
  const auto* c = static_cast<const SainfoContext*>(context);
  const Section& s = *c->section;
  if (strcmp(service.name, "Socketprinting") == 0) {
    fprintf(c->f, "sainfo address %s [%d] 6 address %s 6 {\n", s.local, port, s.remote);
  } else {
    char pt[12] = "", proto[8];
    if (port) snprintf(pt, sizeof pt, "[%d]", port);
    if (service.protocol) snprintf(proto, sizeof proto, "%d", service.protocol);
    else snprintf(proto, sizeof proto, "any");
    fprintf(c->f, "sainfo address %s%s %s address %s %s {\n", s.local, pt, proto, s.remote, proto);
  }
  phase2_body(c->f, s.rule->exchange);
}

bool psk_valid(const char* key) {
  if (!key || !*key) return false;
  for (const char* p = key; *p; ++p) {
    // Bytes from 0x80 up are refused whether char is signed (negative, below 0x21) or unsigned
    // (above 0x7e).
    if (*p < 0x21 || *p > 0x7e) return false;
  }
  return true;
}

void named_section(Ike& ike, const Section& s) {
  remote_block(ike.conf, s, false);
  SainfoContext c{ike.conf, &s};
  ipsec_for_each_service(s.rule->services->services, sainfo_entry, &c);
  if (s.rule->sa->certificate) return;
  if (psk_valid(s.rule->sa->psk)) fprintf(ike.psk, "%s    %s\n", s.name, s.rule->sa->psk);
  else printf("ipsec: the pre-shared key of %s is not usable\n", s.name);
}

void remote_section(Ike& ike, const IpsecRuleView& r, const char* remote, const char* local, bool v6) {
  IpsecAddress a;
  if (!ipsec_parse_address(remote, v6, &a)) return;
  bool any = strcmp(a.address, v6 ? "::" : "0.0.0.0") == 0;
  Section s{a.address, &r, local, a.address};
  if (a.is_host() && !any) return named_section(ike, s);
  // The first rule to get here sets the anonymous section's algorithms and lifetimes for the later
  // ones too.
  if (ike.anonymous_written) return;
  ike.anonymous_written = true;
  s.name = "anonymous";
  remote_block(ike.conf, s, true);
  fprintf(ike.conf, "sainfo anonymous {\n");
  phase2_body(ike.conf, r.exchange);
}

}  // namespace

void ipsec_write_ike(FILE* conf, FILE* psk, const char* path, const char* own_address) {
  fprintf(conf, "# racoon configuration file %s\n\n", path);
  Ike ike{conf, psk, false};
  IpsecRuleView rules[kIpsecRules];
  int n = ipsec_enabled_rules(rules);
  for (int i = 0; i < n; ++i) {
    const IpsecRuleView& r = rules[i];
    // The action is tested first because exchange is non-null only for rules that require IPsec,
    // and section_valid dereferences it.
    if (r.rule->action != kIpsecRequire || !section_valid(r.exchange)) continue;
    remote_section(ike, r, r.addresses->ip_remote, own_address, false);
    IpsecAddress local6;
    const char* l6 = ipsec_parse_address(r.addresses->ip6_local, true, &local6) ? r.addresses->ip6_local : "::";
    remote_section(ike, r, r.addresses->ip6_remote, l6, true);
  }
}
