// The DNS stub resolver: one A or AAAA query at a time over UDP to the
// primary, secondary or gateway server (over TCP again when the answer was
// cut), a cache of eight names' IPv4 addresses, its reverse lookup and the
// "DNS Cache" table.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "core/timer.h"

constexpr int kDnsCacheSize = 8;
constexpr Ticks kDnsReplyTimeout = 100;  // one second per server, one more for TCP
constexpr int kDnsPort = 53;

struct DnsCacheEntry {
  char name[256];
  uint8_t address[4];  // network order
  Ticks expiry;        // 0: never used
};

// name -> address (network order): 1 when resolved, else 0. Dotted quads
// resolve without a query; names go to the cache, then to a server; a name
// that no server gave an address for fails at once for the next 30 seconds.
int dns_resolve(const char* name, uint8_t* address);
// One exchange with the configured servers (inside a task only): 1 or 0.
int dns_query(const char* name, uint8_t* address);
// name -> its IPv6 addresses (AAAA records, inside a task only), at most
// max of them: how many. The names dns_resolve takes as literals are never
// asked, nor any while DNS is off. Neither cached nor remembered as failed:
// its one caller asks once per start.
int dns_resolve_ipv6(const char* name, in6_addr* addresses, int max);
// The valid cached name of an address: 1 and *name, else 0.
int dns_cache_reverse(const uint8_t* address, const char** name);
// The "DNS Cache" table, HTML for mode 2, else text: its length.
int dns_info_html(char* out, size_t size, int mode);
// Install the resolver behind host settings and forget the cache and the
// names that failed.
void dns_init();
// The cache slots, for the tests and the display.
const DnsCacheEntry* dns_cache();
