// Task "SlpD": finds itself in SLPv1 service requests of its own type and
// answers SLPv2 attribute requests with a fixed attribute list.
#include "services/discovery/slp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/events.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/address.h"
#include "net/if.h"
#include "net/socket.h"
#include "print/port.h"
#include "services/discovery/discovery.h"

namespace {

constexpr const char* kServiceType = "service:x-qvnps:";
constexpr uint32_t kSlpGroup = 0xE0000116;        // 224.0.1.22
constexpr uint32_t kSlpGroupLegacy = 0xE0000203;  // 224.0.2.3
constexpr int kV1Header = 12;
constexpr int kV2HeaderFixed = 14;  // up to the language tag
constexpr uint8_t kFnSrvRqst = 1, kFnSrvRply = 2, kFnAttrRqst = 6, kFnAttrRply = 7;
constexpr int kUrlMax = 512;
constexpr uint8_t kV2FlagMulticast = 0x20;  // R, in the first flags byte
constexpr const char* kDefaultScope = "DEFAULT";
constexpr uint16_t kErrorScopeNotSupported = 4;

bool get16_at(const uint8_t* p, int length, int at, int* out) {
  if (at < 0 || at + 2 > length) return false;
  *out = get_be16(p + at);
  return true;
}

bool parse_ipv4(const char* text, uint32_t* out) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255) {
    return false;
  }
  *out = htonl(a << 24 | b << 16 | c << 8 | d);
  return true;
}

struct Request {
  char name[kSlpValueMax + 1] = "";
  bool named = false;
  uint32_t address = 0, mask = 0, gateway = 0;
};

// "KEY == value": the key must stand alone before "==".
void read_attribute(char* text, Request* r) {
  char key[kSlpKeyMax + 1], value[kSlpValueMax + 1];
  if (sscanf(text, " %50s == %120s", key, value) != 2) return;
  if (strcasecmp(key, "X-QVN-NAME") == 0) {
    snprintf(r->name, sizeof r->name, "%s", value);
    r->named = true;
  } else if (strcasecmp(key, "X-QVN-IP") == 0) {
    parse_ipv4(value, &r->address);
  } else if (strcasecmp(key, "X-QVN-IPMASK") == 0) {
    parse_ipv4(value, &r->mask);
  } else if (strcasecmp(key, "X-QVN-IPGATE") == 0) {
    parse_ipv4(value, &r->gateway);
  }
}

// The attributes behind "service:x-qvnps:/scope/": false without the type
// or the two slashes.
bool read_predicate(char* predicate, Request* r) {
  char* type = strstr(predicate, kServiceType);
  if (!type) return false;
  char* slash = strchr(type + strlen(kServiceType), '/');
  if (!slash || !(slash = strchr(slash + 1, '/'))) return false;
  char* list = slash + 1;
  if (char* end = strchr(list, '/')) *end = '\0';
  for (char* save = nullptr, *a = strtok_r(list, ",", &save); a; a = strtok_r(nullptr, ",", &save)) {
    read_attribute(a, r);
  }
  return true;
}

// A change is taken only from a request that names the device, and never
// while a device password is set: the request carries none.
void decide_change(const Request& r, SlpChange* change) {
  *change = SlpChange{};
  if (!r.named || param_values.passwd[0] || !discovery_address_usable(r.address)) return;
  if (r.address == net_ipv4_addr()) return;
  if (r.mask && !discovery_mask_usable(r.mask)) return;
  if (r.gateway && !discovery_address_usable(r.gateway)) return;
  *change = {r.address, r.mask, r.gateway};
}

int service_url(char* url, size_t size, uint32_t address) {
  int major, minor, build;
  discovery_version(&major, &minor, &build);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&address);
  int n = snprintf(url, size,
                   "%s//%d.%d.%d.%d;x-qvn-name=%s;x-qvn-mode=prot;x-qvn-ver=%d.%d.%d;x-qvn-nettype=%s;x-qvn-swid=%d;"
                   "x-qvn-product=%s;x-qvn-project=%04x:%d.%d%s",
                   kServiceType, a[0], a[1], a[2], a[3], product_params.default_name, major, minor, build,
                   net_wlan_mode() == 1 ? "WLAN" : "ETHER", 1, product_params.product_name,
                   product_params.hw_project, product_params.hw_major, product_params.hw_minor,
                   param_values.access_control && param_values.passwd[0] ? ";x-limited-access" : "");
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

int attribute_list(char* out, size_t size) {
  const uint8_t* mac = product_params.ethaddr0;
  char model[kSlpValueMax + 1];
  size_t m = 0;
  for (const char* p = port_model(0); *p && m + 1 < sizeof model; ++p) {
    if (*p != ' ') model[m++] = *p;
  }
  model[m] = '\0';
  uint32_t own = net_ipv4_addr();
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&own);
  const char* name = product_params.default_name;
  int n = snprintf(out, size,
                   "(x-1248-p-ver=1.0),(x-1248-p-nd:srv=service:p-nd.1248),(x-1248-p-nd:mac=%02X%02X%02X%02X%02X%02X),"
                   "(x-1248-p-nd:ip=%d.%d.%d.%d),(x-1248-p-nd:ipreso=00080000),(x-1248-p-nd:hn=%s-%s),"
                   "(x-1248-p-nd:ipn=EIPE6),(x-1248-p-nd:proto=00000010),(x-1248-p-nd:mng-proto=00000001)",
                   mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], a[0], a[1], a[2], a[3], model,
                   strlen(name) > 2 ? name + 2 : "");
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

// Whether a comma-separated list holds the item (case and blanks around
// each entry do not count).
bool list_has(const uint8_t* list, int length, const char* item) {
  size_t n = strlen(item);
  for (int at = 0; at <= length;) {
    int end = at;
    while (end < length && list[end] != ',') ++end;
    int a = at, b = end;
    while (a < b && isspace(list[a])) ++a;
    while (b > a && isspace(list[b - 1])) --b;
    if (static_cast<size_t>(b - a) == n && strncasecmp(reinterpret_cast<const char*>(list + a), item, n) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The device has answered a request already when its address is among
// the previous responders.
bool answered_already(const uint8_t* in, int previous_at) {
  uint32_t own = net_ipv4_addr();
  char address[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &own, address, sizeof address) &&
         list_has(in + previous_at + 2, get_be16(in + previous_at), address);
}

bool in_our_scope(const uint8_t* in, int scopes_at) {
  int scopes = get_be16(in + scopes_at);
  return scopes == 0 || list_has(in + scopes_at + 2, scopes, kDefaultScope);
}

void apply_change(const SlpChange& c) {
  if (!c.address) return;
  ip_setaddr(c.address, 1, kSetBySlp);
  if (c.mask) ip_setmask(c.mask, 1);
  if (c.gateway) ip_setgate(c.gateway, 1);
}

}  // namespace

int slp_v1_service_reply(const uint8_t* in, int length, uint8_t* out, int size, SlpChange* change) {
  *change = SlpChange{};
  int previous, predicate_length;
  if (!get16_at(in, length, kV1Header, &previous) || !get16_at(in, length, kV1Header + 2 + previous, &predicate_length)) {
    return 0;
  }
  int at = kV1Header + 4 + previous;
  if (predicate_length > kSlpFieldMax || at + predicate_length > length) return 0;
  // A tool multicasts its request again until the device is among the
  // previous responders.
  if (answered_already(in, kV1Header)) return 0;
  char predicate[kSlpFieldMax + 1];
  memcpy(predicate, in + at, predicate_length);
  predicate[predicate_length] = '\0';
  Request r;
  if (!read_predicate(predicate, &r)) return 0;
  if (r.named && strcasecmp(r.name, product_params.default_name) != 0) return 0;
  decide_change(r, change);
  char url[kUrlMax];
  int url_length = service_url(url, sizeof url, change->address ? change->address : net_ipv4_addr());
  constexpr int kUrlAt = 20;
  if (kUrlAt + url_length > size) return 0;
  memcpy(out, in, kV1Header);  // dialect, language, encoding and XID stay
  out[1] = kFnSrvRply;
  put_be16(out + 2, kUrlAt + url_length);
  out[4] = 0;
  put_be16(out + 12, 0);
  put_be16(out + 14, 1);
  put_be16(out + 16, kSlpLifetime);
  put_be16(out + 18, url_length);
  memcpy(out + kUrlAt, url, url_length);
  return kUrlAt + url_length;
}

// The request's strings are walked with the real language tag length; only
// their lengths matter.
int slp_v2_attribute_reply(const uint8_t* in, int length, uint8_t* out, int size) {
  int tag_length;
  if (!get16_at(in, length, kV2HeaderFixed - 2, &tag_length)) return 0;
  int header = kV2HeaderFixed + tag_length;
  int at = header;
  int field_at[5];  // previous responders, URL, scopes, tags, SPI
  for (int& field : field_at) {
    int n;
    if (at > kSlpFieldMax || !get16_at(in, length, at, &n)) return 0;
    field = at;
    at += 2 + n;
  }
  if (at > length || answered_already(in, field_at[0])) return 0;
  // Another scope: a multicast request is someone else's, one sent to the
  // device alone learns that its scope is not the device's.
  bool ours = in_our_scope(in, field_at[2]);
  if (!ours && (in[5] & kV2FlagMulticast)) return 0;
  char list[kSlpReplyMax];
  int list_length = ours ? attribute_list(list, sizeof list) : 0;
  int total = header + 4 + list_length + 1;
  if (header > kSlpFieldMax || total > size) return 0;
  memcpy(out, in, header);  // XID and language tag stay
  out[1] = kFnAttrRply;
  out[2] = static_cast<uint8_t>(total >> 16);
  put_be16(out + 3, total & 0xFFFF);
  put_be16(out + 5, 0);  // flags
  memset(out + 7, 0, 3);  // no extension
  put_be16(out + header, ours ? 0 : kErrorScopeNotSupported);
  put_be16(out + header + 2, list_length);
  memcpy(out + header + 4, list, list_length);
  out[total - 1] = 0;  // no authentication block
  return total;
}

int slp_reply(const uint8_t* in, int length, uint8_t* out, int size, SlpChange* change) {
  *change = SlpChange{};
  if (length < kSlpRequestMin) return 0;
  if (in[0] == 1 && in[1] == kFnSrvRqst) return slp_v1_service_reply(in, length, out, size, change);
  if (in[0] == 2 && in[1] == kFnAttrRqst) return slp_v2_attribute_reply(in, length, out, size);
  return 0;
}

void slp_task(intptr_t, intptr_t) {
  const uint32_t groups[] = {htonl(kSlpGroup), htonl(kSlpGroupLegacy)};
  static uint8_t reply[kSlpReplyMax];
  for (;;) {
    Socket* s = discovery_socket(&groups[0], &groups[1], kSlpPort, "SLP");
    if (!s) task_exit();
    IoBuffer datagram;
    for (;;) {
      uint32_t extra = EV_ADDRESS_APPLIED;
      int n = s->recvfrom(&datagram, 0, &extra);
      if (n < 0) task_wait(0, kTicksPerSecond);  // a failing socket is not made again at once
      if (n <= 0) break;  // a new address: join the groups on it again
      SlpChange change;
      int length = slp_reply(datagram.base, n, reply, sizeof reply, &change);
      datagram.release();
      const auto* sender = reinterpret_cast<const sockaddr_in*>(&s->remote);
      if (length == 0 || !discovery_reply_allowed(sender->sin_addr.s_addr)) continue;
      // The tool learns the new address from the reply: without it the
      // device would drop out of the tool's sight.
      if (discovery_reply(s, reply, length)) apply_change(change);
    }
    datagram.release();
    socket_free(s);
  }
}
