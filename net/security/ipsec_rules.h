// What the policy and IKE writers share: the IPsec service table, the
// rules with their templates, and the checked address texts.
#pragma once
#include <cstddef>

#include "core/params.h"

constexpr int kIpsecNone = 0;
constexpr int kIpsecDiscard = 1;
constexpr int kIpsecRequire = 2;

struct IpsecService {
  const char* name;
  int protocol;  // 0: any
  int port;      // 0: any; the raw printer ports for "Socketprinting"
};

// Called per service of a list, with the port (one call per logical
// printer for "Socketprinting").
using IpsecServiceVisit = void (*)(void* context, const IpsecService& service, int port);
void ipsec_for_each_service(const char* list, IpsecServiceVisit visit, void* context);
// 1 when the comma-separated list holds name.
int ipsec_list_has(const char* list, const char* name);

// An enabled rule with the templates it names (exchange may be null).
struct IpsecRuleView {
  int number;  // 1..4
  const IpsecRule* rule;
  const IpsecAddrTemplate* addresses;
  const IpsecServiceTemplate* services;
  const IpsecTemplate* sa;
  const IpsecKeyExchange* exchange;
};
// The enabled rules in order; a rule that lacks a template it needs is
// switched off (and left out): their count.
int ipsec_enabled_rules(IpsecRuleView* out);

// An address with an optional prefix length, as the template holds it.
struct IpsecAddress {
  char address[46];
  int prefix;  // -1: none
  bool v6;
  bool is_host() const { return prefix < 0 || prefix >= (v6 ? 64 : 32); }
};
// Parses an IPv4 (v6 false) or IPv6 template text; false for empty or
// malformed text.
bool ipsec_parse_address(const char* text, bool v6, IpsecAddress* out);
// A name or list of names of the IKE settings ([A-Za-z0-9_-] and commas).
bool ipsec_token_list(const char* text);
// The modp group name of 1..8, or null.
const char* ipsec_dh_group(int group);
