// A setting that names a host: the text the user entered plus the address it
// resolves to. The parameter rows of mail servers, trap targets, the time
// server and the monitor host hold one of these; the name comes first, so the
// row's value position is the name pointer.
#pragma once
#include <netinet/in.h>

#include <cstdint>

constexpr int kHostDisplaySize = 16;

struct HostParam {
  const char* name = nullptr;  // the parameter's text; may be null
  uint8_t ipv6 = 0;            // 1 when the name parsed as an IPv6 literal
  uint8_t ipv4[4] = {};        // network order; 0.0.0.0 = not resolved
  sockaddr_in6 addr6 = {};
  char display[kHostDisplaySize] = {};
};

// Refresh the record's address from its name: an IPv6 literal is kept as
// such, anything else goes through the name resolver.
void host_resolve(HostParam* host);

// The name resolver (name -> IPv4 address in network order, 1 or 0). The DNS
// unit installs its own; until then only dotted IPv4 names resolve.
using HostNameResolver = int (*)(const char* name, uint8_t* address);
void host_set_resolver(HostNameResolver resolver);
// The literal form every resolver accepts: four dotted numbers when the name
// starts with a digit.
int host_resolve_dotted(const char* name, uint8_t* address);
