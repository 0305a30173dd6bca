// The device's own names for the Origin and Referer checks: a change may
// come only from a page loaded through a name or an address the device
// holds for itself, on one of its web ports. The Host header has no say:
// a name that another site's DNS points here (rebinding) sets it.
#pragma once
#include <cstddef>

constexpr size_t kOwnHostSize = 128;

// The host and port of "scheme://[user@]host[:port][/...]": an IPv6 literal
// without its brackets, the port by the scheme (http 80, https 443) when
// the URL gives none.
struct UrlAuthority {
  char host[kOwnHostSize] = {};
  int port = 0;
};
// False when the URL has no host, or a port that is not one.
bool url_authority(const char* url, UrlAuthority* out);

// Whether host (as url_authority gives it) is one of the device's: an
// address of any of its interfaces, the configured address, the address
// the request arrived on (arrival, may be null), or its host name alone,
// in its DNS domain or under .local.
bool own_host(const char* host, const char* arrival);

// Whether the URL names the device and its HTTP or HTTPS port.
bool own_url(const char* url, const char* arrival);
