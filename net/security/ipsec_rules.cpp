// The IPsec service table, the enabled rules and the address checks.
#include "net/security/ipsec_rules.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the raw settings into checked values for the two writers. ipsec_enabled_rules resolves
// template numbers to pointers and switches off incomplete rules, ipsec_for_each_service expands a
// service list into calls with concrete ports, and the remaining functions check or look up single
// values. The rule views point into param_values, so they show later changes to it.
constexpr int kThinPrintFactoryPort = 4000;
constexpr int kLogicalPrinters = 8;
constexpr size_t kServiceNameMax = 32;

constexpr IpsecService kServices[] = {
    {"ALL", 0, 0},       {"IPP", 6, 631},  {"LPR", 6, 515},
    {"ICMP", 1, 0},      {"SNMP", 17, 161}, {"Socketprinting", 6, 0},
    {"ThinPrint", 6, kThinPrintFactoryPort}, {"HTTP", 6, 80}, {"SNTP", 17, 123},
};

const IpsecService* service_named(const char* name) {
  for (const IpsecService& s : kServices) {
    if (strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

// Template numbers count from 1; 0 or a number past the table gives null.
template <typename T>
const T* template_of(const T* table, int count, int number) {
  return number >= 1 && number <= count ? &table[number - 1] : nullptr;
}

void switch_off(int number) {
  char name[32];
  snprintf(name, sizeof name, "%s%d%s", "ipsec_rule", number, "_enabled");
  params_set(name, "off", 0);
}

}  // namespace

// Unknown and empty items are passed over, and spaces are not trimmed. "IPP,Socketprinting" with
// raw ports 9100 and 9102 set on two printers makes three calls: 631, 9100, 9102.
void ipsec_for_each_service(const char* list, IpsecServiceVisit visit, void* context) {
  for (const char* p = list ? list : ""; *p;) {
    size_t n = strcspn(p, ",");
    char name[kServiceNameMax];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(n < kServiceNameMax ? n : kServiceNameMax - 1), p);
    if (const IpsecService* s = service_named(name)) {
      if (strcmp(s->name, "Socketprinting") != 0) {
        visit(context, *s, s->port);
      } else {
        for (int i = 0; i < kLogicalPrinters; ++i) {
          if (param_values.lp[i].tcp_port) visit(context, *s, param_values.lp[i].tcp_port);
        }
      }
    }
    p += n;
    if (*p == ',') ++p;
  }
}

int ipsec_list_has(const char* list, const char* name) {
  size_t len = strlen(name);
  for (const char* p = list ? list : ""; *p;) {
    size_t n = strcspn(p, ",");
    // Comparing the lengths first makes it a whole-item match: "ALL" is not found in "ALLOW".
    if (n == len && memcmp(p, name, n) == 0) return 1;
    p += n;
    if (*p == ',') ++p;
  }
  return 0;
}

// out needs room for four views.
int ipsec_enabled_rules(IpsecRuleView* out) {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const IpsecRule& r = param_values.ipsec_rule[i];
    if (!r.enabled) continue;
    IpsecRuleView v{i + 1, &r, template_of(param_values.iaddr_tmpl, 8, r.iaddr_tmpl),
                    template_of(param_values.iserv_tmpl, 4, r.iserv_tmpl), template_of(param_values.ipsec_tmpl, 4, r.ipsec_tmpl),
                    nullptr};
    if (v.sa) v.exchange = template_of(param_values.ipsec_key_exchange, 4, v.sa->key_exchange);
    // Only kIpsecRequire needs sa and exchange; for the other actions either may be null in the
    // view.
    bool complete = v.addresses && v.services && r.action >= kIpsecNone && r.action <= kIpsecRequire &&
                    (r.action != kIpsecRequire || (v.sa && v.exchange));
    if (!complete) {
      switch_off(i + 1);
      continue;
    }
    out[n++] = v;
  }
  return n;
}

bool ipsec_parse_address(const char* text, bool v6, IpsecAddress* out) {
  if (!text || !*text) return false;
  const char* slash = strchr(text, '/');
  size_t len = slash ? static_cast<size_t>(slash - text) : strlen(text);
  if (len >= sizeof out->address) return false;
  memcpy(out->address, text, len);
  out->address[len] = '\0';
  out->v6 = v6;
  out->prefix = -1;
  unsigned char bytes[16];
  if (inet_pton(v6 ? AF_INET6 : AF_INET, out->address, bytes) != 1) return false;
  if (!slash) return true;
  const char* digits = slash + 1;
  // At most three digits, so atoi cannot overflow and the range test below sees the true number.
  if (!*digits || strlen(digits) > 3 || strspn(digits, "0123456789") != strlen(digits)) return false;
  out->prefix = atoi(digits);
  return out->prefix <= (v6 ? 128 : 32);
}

bool ipsec_token_list(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    // Refusing spaces, semicolons and braces keeps a setting from ending its statement in the
    // configuration.
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != ',') return false;
  }
  return true;
}

const char* ipsec_dh_group(int group) {
  static const char* const kGroups[] = {"modp768",  "modp1024", "modp1536", "modp2048",
                                        "modp3072", "modp4096", "modp6144", "modp8192"};
  return group >= 1 && group <= 8 ? kGroups[group - 1] : nullptr;
}
