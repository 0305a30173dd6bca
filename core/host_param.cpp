// Host parameters: literal addresses here, names through the installed resolver.
#include "core/host_param.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
// Turns host names into addresses and addresses into text. host_resolve tries an IPv6 literal
// first, then hands the name to the current IPv4 resolver and stores the outcome in the HostParam;
// host_is_set resolves again on each call. The resolvers and the address namer are file-wide
// function pointers that the setters replace, and a null resolver brings back the built-in one.
constexpr int kByteMax = 255;

int no_ipv6_resolver(const char* name, in6_addr*, int) {
  fprintf(stderr, "host_resolve_ipv6(): no resolver for %s\n", name ? name : "");
  return 0;
}

HostNameResolver name_resolver = host_resolve_dotted;
HostNameResolver6 name_resolver6 = no_ipv6_resolver;
HostAddressNamer address_namer;
}  // namespace

// Tests only the text before the first dot: "10.example" counts as a literal, "4th-floor.example"
// does not. An empty name also gives true; null is not allowed.
bool host_is_ipv4_literal(const char* name) {
  size_t label = strcspn(name, ".");
  for (size_t i = 0; i < label; ++i) {
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

int host_resolve_dotted(const char* name, uint8_t* address) {
  if (!name || !isdigit(static_cast<unsigned char>(name[0]))) return 0;
  int parts[4];
  if (sscanf(name, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return 0;
  for (int part : parts) {
    if (part < 0 || part > kByteMax) return 0;
  }
  for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(parts[i]);
  return 1;
}

void host_set_reverse(HostAddressNamer namer) { address_namer = namer; }

void host_name_from_address(HostParam* host) {
  if (host->ipv6) return;
  const char* cached = nullptr;
  if (address_namer && address_namer(host->ipv4, &cached)) {
    // The name is borrowed, not copied, so the namer's text must outlive its use here. Otherwise
    // name points into this same record.
    host->name = cached;
    return;
  }
  snprintf(host->display_text, sizeof host->display_text, "%s", ipv4_text(host->ipv4, 1));
  host->name = host->display_text;
}

void host_set_resolver(HostNameResolver resolver) {
  name_resolver = resolver ? resolver : host_resolve_dotted;
}

bool host_resolver_installed() { return name_resolver != host_resolve_dotted; }

void host_set_resolver6(HostNameResolver6 resolver) { name_resolver6 = resolver ? resolver : no_ipv6_resolver; }

bool host_resolver6_installed() { return name_resolver6 != no_ipv6_resolver; }

int host_resolve_ipv6(const char* name, in6_addr* addresses, int max) { return name_resolver6(name, addresses, max); }

bool host_reverse_installed() { return address_namer != nullptr; }

void host_resolve(HostParam* host) {
  if (!host->name || !host->name[0]) {
    memset(host->ipv4, 0, sizeof host->ipv4);
    return;
  }
  // Once ipv6 is set, later calls stop here and addr6 keeps its value until something else clears
  // the flag.
  if (host->ipv6) return;
  host->addr6.sin6_family = AF_INET6;
  host->addr6.sin6_port = 0;
  if (inet_pton(AF_INET6, host->name, &host->addr6.sin6_addr) == 1) {
    host->ipv6 = 1;
    memset(host->ipv4, 0, sizeof host->ipv4);
    return;
  }
  // A failed lookup clears the address, so one from an earlier name does not linger.
  if (!name_resolver(host->name, host->ipv4)) memset(host->ipv4, 0, sizeof host->ipv4);
}

int host_is_set(HostParam* host) {
  if (!host->name || !host->name[0]) return 0;
  host_resolve(host);
  static constexpr uint8_t kUnset[4] = {};
  return host->ipv6 || memcmp(host->ipv4, kUnset, sizeof kUnset) != 0;
}

const char* ipv4_text(const void* address, int padded) {
  static char texts[kIpv4TextBuffers][kIpv4TextSize];
  static int next;
  char* text = texts[next];
  next = (next + 1) % kIpv4TextBuffers;
  const uint8_t* b = static_cast<const uint8_t*>(address);
  snprintf(text, kIpv4TextSize, padded ? "%03d.%03d.%03d.%03d" : "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

const char* HostParam::display(int hide_zero) {
  if (name && name[0]) return name;
  static constexpr uint8_t kZero[4] = {};
  if (ipv6 || (hide_zero && memcmp(ipv4, kZero, sizeof kZero) == 0)) return "";
  snprintf(display_text, sizeof display_text, "%s", ipv4_text(ipv4, 1));
  return display_text;
}
