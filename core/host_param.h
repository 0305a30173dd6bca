// A setting that names a host: the text the user entered plus the address it
// resolves to. The parameter rows of mail servers, trap targets, the time
// server and the monitor host hold one of these; the name comes first, so the
// row's value position is the name pointer.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

constexpr int kHostDisplaySize = 16;

struct HostParam {
  const char* name = nullptr;  // the parameter's text; may be null
  uint8_t ipv6 = 0;            // 1 when the name parsed as an IPv6 literal
  uint8_t ipv4[4] = {};        // network order; 0.0.0.0 = not resolved
  sockaddr_in6 addr6 = {};
  char display_text[kHostDisplaySize] = {};

  // What the pages show: the name when there is one; else "" for an IPv6
  // host, or for 0.0.0.0 when hide_zero is set; else the padded dotted
  // address (kept in display_text).
  const char* display(int hide_zero);
};

// Refresh the record's address from its name: an IPv6 literal is kept as
// such, anything else goes through the name resolver.
void host_resolve(HostParam* host);

// The name resolver (name -> IPv4 address in network order, 1 or 0). The DNS
// unit installs its own; until then only dotted IPv4 names resolve.
using HostNameResolver = int (*)(const char* name, uint8_t* address);
void host_set_resolver(HostNameResolver resolver);
// The reverse of the resolver: the cached name of an address (1), else 0.
using HostAddressNamer = int (*)(const uint8_t* address, const char** name);
void host_set_reverse(HostAddressNamer namer);
// The IPv6 addresses of a host name (network order), at most max: how
// many were written. The DNS unit installs its resolver; the stand-in knows
// none and says so.
using HostNameResolver6 = int (*)(const char* name, in6_addr* addresses, int max);
void host_set_resolver6(HostNameResolver6 resolver);
int host_resolve_ipv6(const char* name, in6_addr* addresses, int max);
// Whether the DNS unit's resolvers and namer are in place.
bool host_resolver_installed();
bool host_resolver6_installed();
bool host_reverse_installed();

// Give an address-only record a name: the resolver's name of the address,
// else its padded dotted text (kept in the record's display buffer).
void host_name_from_address(HostParam* host);

// 1 when the host has a name and it resolves to an IPv4 or IPv6 address.
int host_is_set(HostParam* host);

constexpr size_t kIpv4TextSize = 16;
constexpr int kIpv4TextBuffers = 4;
// Dotted text of 4 address bytes, "%03d" per byte when padded; the result
// lives in one of four buffers used in turn.
const char* ipv4_text(const void* address, int padded);

// Whether name is an IPv4 literal, well formed or not: its first label is
// all digits. Any other name may be a host's (RFC 1123 lets one begin with
// a digit, as in 4th-floor.example).
bool host_is_ipv4_literal(const char* name);

// The literal form every resolver accepts: four dotted numbers of 0..255
// when the name starts with a digit.
int host_resolve_dotted(const char* name, uint8_t* address);
