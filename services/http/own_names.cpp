// Which names and addresses in an Origin or Referer are the device's own.
#include "services/http/own_names.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_param.h"
#include "core/params.h"
#include "core/start_options.h"
#include "net/utils.h"

namespace {

// Decides whether a URL points at this device. own_url has url_authority cut out the host and
// port, compares the port with the two web ports and passes the host to own_host, which tries the
// device's addresses and names. A URL that cannot be parsed counts as foreign.
constexpr int kHttpDefaultPort = 80;
constexpr int kHttpsDefaultPort = 443;
constexpr int kPortMax = 65535;

// The port text after the host: empty gives the scheme's port.
int authority_port(const char* text, size_t n, const char* url) {
  if (n == 0) return strncasecmp(url, "https:", 6) == 0 ? kHttpsDefaultPort : kHttpDefaultPort;
  int port = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    port = port * 10 + (text[i] - '0');
    // Checked after each digit, so port is at most 65535 before the next multiplication and a long
    // text cannot overflow it.
    if (port > kPortMax) return -1;
  }
  return port > 0 ? port : -1;
}

// An address text compared without its zone ("%eth0").
bool same_address(const char* host, const char* address) {
  if (!address || !address[0]) return false;
  size_t n = strcspn(address, "%");
  // The lengths must agree, or a host that merely begins with the address would match.
  return strcspn(host, "%") == n && strncasecmp(host, address, n) == 0;
}

bool same_name(const char* host, const char* name, const char* domain) {
  size_t n = strlen(name);
  // An empty name is a prefix of any host, so an unset one is ruled out first.
  if (n == 0 || strncasecmp(host, name, n) != 0) return false;
  if (!host[n]) return true;
  // With name "printer" and domain "lan", "printer.lan" matches, while "printer2" fails at the
  // character after the name.
  return host[n] == '.' && domain[0] && strcasecmp(host + n + 1, domain) == 0;
}

}  // namespace

bool url_authority(const char* url, UrlAuthority* out) {
  *out = UrlAuthority{};
  const char* authority = strstr(url, "//");
  if (!authority) return false;
  authority += 2;
  size_t n = strcspn(authority, "/?#");
  // The last '@' ends the user part: "a@b@c" gives host c.
  const char* at = static_cast<const char*>(memrchr(authority, '@', n));
  if (at) {
    n -= static_cast<size_t>(at + 1 - authority);
    authority = at + 1;
  }
  const char* host = authority;
  size_t length;
  const char* rest;
  if (host[0] == '[') {
    ++host;
    const char* close = static_cast<const char*>(memchr(host, ']', n - 1));
    if (!close) return false;
    length = static_cast<size_t>(close - host);
    rest = close + 1;
  } else {
    length = strcspn(host, ":/?#");
    if (length > n) length = n;
    rest = host + length;
  }
  // authority still points at the '[' of a literal, so the brackets are counted. For
  // "printer:8080", n is 12 and the host 7, leaving 5 for ":8080".
  size_t rest_n = n - static_cast<size_t>(rest - authority);
  if (rest_n > 0 && rest[0] != ':') return false;
  int port = authority_port(rest_n > 0 ? rest + 1 : rest, rest_n > 0 ? rest_n - 1 : 0, url);
  if (length == 0 || length >= sizeof out->host || port < 0) return false;
  memcpy(out->host, host, length);
  out->host[length] = '\0';
  out->port = port;
  return true;
}

bool own_host(const char* host, const char* arrival) {
  const char* name = param_values.sys_name ? param_values.sys_name : "";
  const char* domain = param_values.dns_domain ? param_values.dns_domain : "";
  return same_address(host, ipv4_text(&param_values.ip_addr, 0)) || same_address(host, arrival) ||
         if_address_held(host) || same_name(host, name, domain) || same_name(host, name, "local");
}

bool own_url(const char* url, const char* arrival) {
  UrlAuthority a;
  if (!url_authority(url, &a)) return false;
  // A URL without a port arrives here as 80 or 443, so it passes only if a web port has that
  // number.
  bool web_port = a.port == param_values.http_port || a.port == start_options.https_port;
  return web_port && own_host(a.host, arrival);
}
