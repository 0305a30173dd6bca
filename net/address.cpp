// The device's addresses: the network start after bring-up, the live IPv4
// settings and their store tasks, static IPv6 settings through the kernel,
// and the list of the interface's addresses.
#include "net/address.h"

#include <arpa/inet.h>
#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <linux/ipv6.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "net/arp.h"
#include "net/security/ipsec.h"
#include "net/if.h"
#include "net/ipfilter.h"
#include "net/link.h"
#include "net/utils.h"

// Keeps the device's IPv4 and IPv6 settings and the kernel's interface in step. The IPv4 setters
// write the live value in param_values first, then pass it to the kernel by ioctl or route call,
// and hand saving to a separate task that reads the live values again when it runs. IPv6 goes
// through ipv6_init, which records what it applied in ipv6_applied, so that a later change can
// remove the old address and route although the settings already hold new ones. net_start must run
// before net_follow_settings, which compares change counts to notice edits. The address list is
// separate and is filled from the interface itself.
AddressList address_list;

namespace {

// All ones reads the same in either byte order, so it needs no htonl.
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;
constexpr int kIpv6HexDigits = 32;
constexpr int kIpv6MaxPrefix = 128;
constexpr size_t kProcLineMax = 256;
constexpr const char* kIfInet6Path = "/proc/net/if_inet6";
constexpr const char* kIpv6RoutePath = "/proc/net/ipv6_route";
constexpr int kIpv6RouteText = 382;
constexpr unsigned kIpv6RouteUp = 0x1;

struct IpSetByRow {
  int code;
  const char* name;
  int text_id;
};
// The rows come from the shared IP_SET_BY_ROWS list; the id column is dropped here because lookups
// go by code.
constexpr IpSetByRow kIpSetByRows[] = {
#define IP_SET_BY_ROW(id, code, name, text) {code, name, text},
    IP_SET_BY_ROWS(IP_SET_BY_ROW)
#undef IP_SET_BY_ROW
};

const IpSetByRow* set_by_row(int code) {
  for (const IpSetByRow& r : kIpSetByRows) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

// Task names by store kind.
constexpr const char* kStoreTaskNames[] = {"ipno", "mask", "gate", "ipno"};

// Kept in network byte order like the addresses; ip_setmask recomputes it, and clearing the
// address puts it back to all ones.
uint32_t broadcast = kLimitedBroadcast;

// The IPv6 settings as applied, so that a change or shutdown removes
// exactly those.
struct Ipv6Applied {
  // Tells that ipv6_init ran, not that the kernel accepted the address or route.
  bool on;
  int autoconf;
  char address[kIpv6TextMax + 1];
  char gateway[kIpv6TextMax + 1];
  int prefix;
} ipv6_applied;

// Copies the four bytes as they lie, so the result is in network byte order; use ntohl before
// looking at single octets by shifting.
uint32_t param_ipv4(const Ipv4Addr& a) {
  uint32_t v;
  memcpy(&v, a.b, sizeof v);
  return v;
}

void set_param_ipv4(Ipv4Addr* a, uint32_t v) { memcpy(a->b, &v, sizeof v); }

// The kind also indexes kStoreTaskNames, so the enum's values and that table must keep the same
// order. Only the address kind uses the value here, as the origin; mask and gateway pass 0.
void store_later(IpStoreKind kind, intptr_t value) {
  task_create(ip_store_task, kStoreTaskStack, kind, value, kStoreTaskNames[kind]);
}

// One address request on the active interface through a datagram socket;
// the request's perror word when it fails.
bool interface_request(unsigned long request, const char* what, uint32_t address) {
  int fd = socket(PF_INET, SOCK_DGRAM, IPPROTO_IP);
  if (fd < 0) {
    perror("socket(PF_INET,SOCK_DGRAM,IPPROTO_IP)");
    return false;
  }
  ifreq req = {};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", net_active_if());
  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address;
  // The address, netmask and other members of ifreq share one union, so filling ifr_addr also
  // serves SIOCSIFNETMASK.
  memcpy(&req.ifr_addr, &sin, sizeof sin);
  bool ok = ioctl(fd, request, &req) == 0;
  if (!ok) perror(what);
  close(fd);
  return ok;
}

void set_interface_address(uint32_t address) {
  if (!interface_request(SIOCSIFADDR, "ioctl(SIOCSIFADDR)", address)) return;
  // The address read back is not compared; the call only reports through perror when the interface
  // has none to give.
  interface_request(SIOCGIFADDR, "ioctl(SIOCGIFADDR)", address);
}

// 32 hexadecimal digits into an IPv6 address.
bool ipv6_from_hex(const char* hex, in6_addr* out) {
  // Longer text is accepted and only its first 32 digits are read. Each pair makes one byte, so
  // "fe80..." starts with 0xFE, 0x80.
  if (strlen(hex) < static_cast<size_t>(kIpv6HexDigits)) return false;
  for (int i = 0; i < kIpv6HexDigits / 2; ++i) {
    unsigned byte;
    if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return false;
    out->s6_addr[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

bool ipv6_text_usable(const char* text, in6_addr* out) {
  // Null, empty and "::" all mean that nothing is set. What remains must be a bare literal:
  // "fe80::1" passes, "fe80::1/64" does not.
  if (!text || !text[0] || strcmp(text, "::") == 0) return false;
  return inet_pton(AF_INET6, text, out) == 1;
}

void copy_text(char* destination, const char* text) {
  snprintf(destination, kIpv6TextMax + 1, "%s", text ? text : "");
}

// Null counts as empty, just as copy_text stores it, so an unset setting does not look like a
// change.
bool same_text(const char* applied, const char* text) { return strcmp(applied, text ? text : "") == 0; }

// The IPv6 settings applied are those the settings ask for now.
bool ipv6_applied_current() {
  bool on = param_values.ipv6 != 0;
  if (on != ipv6_applied.on) return false;
  // With IPv6 off on both sides the other fields don't matter, so editing an address while it is
  // off causes no work.
  return !on || (ipv6_applied.autoconf == param_values.ipv6_auto && ipv6_applied.prefix == param_values.ipv6_plen &&
                 same_text(ipv6_applied.address, param_values.ipv6_addr) &&
                 same_text(ipv6_applied.gateway, param_values.ipv6_gate));
}

// IPv6 settings changed while running (a form, SNMP) take effect at once,
// as a restart would apply them: the address and route applied go, the
// new ones come; `ipv6` off leaves none.
void ipv6_follow_settings() {
  if (ipv6_applied_current()) return;
  // Both removals read ipv6_applied, so they must come before the record is cleared. An empty
  // record makes them return without touching the kernel.
  ipv6_set_route(false);
  ipv6_set_addr(false);
  ipv6_applied = Ipv6Applied{};
  if (param_values.ipv6) ipv6_init();
}

bool ip_lease_remembered() { return param_values.ip_dhcp && param_ipv4(param_values.ip_bootp_addr) != 0; }

// The address at start: the configured one; none while a remembered lease
// is asked for again, so that nothing leaves from a link-local address the
// server would then replace; else a link-local candidate, probed by the
// link-local task before it is taken.
void start_address() {
  int origin = param_values.ip_set_by;
  uint32_t address = net_ipv4_addr();
  if (ip_lease_remembered() && !ip_configured(address)) {
    ip_setaddr(0, 0, origin);
    return;
  }
  if (address == 0) {
    linklocal_from_mac(net_hwaddr(), &address);
    origin = kSetByZeroConf;
  }
  // The second argument is the store flag: a configured address is saved, a link-local candidate
  // stays live only.
  ip_setaddr(address, ip_configured(address), origin);
  if (is_linklocal(address)) {
    link_local_route();
    // A link-local address has no router, so a gateway left from earlier settings is cleared both
    // live and in the store.
    set_param_ipv4(&param_values.ip_gate, 0);
    ip_setgate(0, 1);
  } else if (param_ipv4(param_values.ip_gate) != 0) {
    ip_setgate(param_ipv4(param_values.ip_gate), 1);
  }
}

}  // namespace

void link_local_route() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("ZeroConf socket");
    return;
  }
  SetLinkLocal(fd, net_active_if());
  close(fd);
}

// Each hook is tested before its call, so a null one simply leaves its service out.
NetStartHooks net_start_hooks;

namespace {

uint32_t settings_followed;  // params_changes() the start hooks last saw

}  // namespace

// The address comes first, so the services started after it find the address state already
// decided. The change count is taken last, so that changes made by these steps are not later
// mistaken for edits.
void net_start() {
  start_address();
  arp_init();
  ipfilter_rows_build();
  if (net_start_hooks.discovery_start) net_start_hooks.discovery_start();
  if (net_start_hooks.accounting_start) net_start_hooks.accounting_start();
  if (net_start_hooks.dhcp_start) net_start_hooks.dhcp_start();
  if (net_start_hooks.sntp_init) net_start_hooks.sntp_init();
  if (net_start_hooks.mail_start) net_start_hooks.mail_start();
  ipsec_start();
  settings_followed = params_changes();
}

void net_follow_settings() {
  if (params_changes() == settings_followed) return;
  // Recorded before acting, so a change that arrives during the steps below is picked up by the
  // next call. The mail hook runs again after any settings change, not only a mail one.
  settings_followed = params_changes();
  ipv6_follow_settings();
  if (net_start_hooks.mail_start) net_start_hooks.mail_start();
}

bool ip_configured(uint32_t address) { return address != 0 && !is_linklocal(address); }

bool ip_lease_awaited() { return ip_lease_remembered() && net_ipv4_addr() == 0; }

int ip_setaddr(uint32_t address, int store, int origin) {
  printf("ip_setaddr(%s) by:%s store:%d\n", ipv4_text(&address, 1), ip_set_by_text(origin, kTextUtf8), store);
  set_param_ipv4(&param_values.ip_addr, address);
  param_values.ip_set_by = static_cast<uint16_t>(origin);
  params_changed();
  if (param_hooks.snmp_encode_ip_oid) param_hooks.snmp_encode_ip_oid();
  if (store) store_later(kStoreAddress, origin);
  net_link_leds(true, net_addressed());
  if (address == 0) {
    // Setting 0.0.0.0 removes the interface's address: there is nothing to
    // read back and no mask to set.
    interface_request(SIOCSIFADDR, "ioctl(SIOCSIFADDR)", 0);
    broadcast = kLimitedBroadcast;
    return 1;
  }
  set_interface_address(address);
  uint32_t mask = param_ipv4(param_values.ip_mask);
  if (mask == 0 || origin == kSetByZeroConf) mask = ip_class_mask(address);
  // A mask the address implies holds only while this address does: a
  // stored one would outlive it.
  return ip_setmask(mask, 0);
}

// Returns 0 for a refused mask and 1 once it is live, even if the ioctl then fails. The live
// address must already be set, as the broadcast address is built from it.
int ip_setmask(uint32_t mask, int store) {
  Ipv4Addr m;
  memcpy(m.b, &mask, sizeof mask);
  if (m.b[3] & 1) return 0;
  set_param_ipv4(&param_values.ip_mask, mask);
  params_changed();
  broadcast = ~mask | (mask & net_ipv4_addr());
  if (store) store_later(kStoreMask, 0);
  interface_request(SIOCSIFNETMASK, "ioctl(SIOCSIFNETMASK)", mask);
  return 1;
}

int ip_setgate(uint32_t gateway, int store) {
  set_param_ipv4(&param_values.ip_gate, gateway);
  params_changed();
  if (store) store_later(kStoreGate, 0);
  // The old default route goes first, so that the new gateway replaces it instead of standing
  // beside it.
  route_del_default(net_active_if(), 0);
  return route_add(net_active_if(), 0, gateway, 0);
}

uint32_t ip_broadcast() { return broadcast; }

uint32_t ip_class_mask(uint32_t address) {
  uint8_t first = static_cast<uint8_t>(ntohl(address) >> 24);
  if ((first & 0x80) == 0) return htonl(0xFF000000);
  if ((first & 0xC0) == 0x80) return htonl(0xFFFF0000);
  if ((first & 0xE0) == 0xC0) return htonl(0xFFFFFF00);
  return 0;
}

// Body of the task made by store_later. It saves what is live when it runs, so after two quick
// changes the later value is the one kept. Every kind, known or not, ends in task_exit.
void ip_store_task(intptr_t kind, intptr_t value) {
  char text[kIpv4TextSize];
  switch (kind) {
    case kStoreAddress:
      // The live address may have moved on to a link-local candidate since
      // the request; such an address is never stored.
      if (is_linklocal(net_ipv4_addr())) break;
      snprintf(text, sizeof text, "%d", static_cast<int>(value));
      params_set("ip_set_by", text, 1);  // the live value is already the origin
      params_set("ip_addr", ipv4_text(param_values.ip_addr.b, 0), 1);
      break;
    case kStoreMask:
      params_set("ip_mask", ipv4_text(param_values.ip_mask.b, 0), 1);
      break;
    case kStoreGate:
      params_set("ip_gate", ipv4_text(param_values.ip_gate.b, 0), 1);
      break;
    case kStoreAllowedHost:
      ipfilter_resolve_row(static_cast<int>(value));
      break;
    default:
      break;
  }
  task_exit();
}

void zconf_start() {
  if (net_start_hooks.zconf_start) net_start_hooks.zconf_start();
}

const char* ip_set_by_name(int code) {
  const IpSetByRow* r = set_by_row(code);
  return r ? r->name : "";
}

const char* ip_set_by_text(int code, int mode) {
  const IpSetByRow* r = set_by_row(code);
  return r ? ui_text(r->text_id, mode) : "";
}

// Stops at the first file that cannot be opened and returns 0, so accept_ra is left alone when
// autoconf is missing.
int ipv6_set_autoconf(bool on) {
  for (const char* setting : {"autoconf", "accept_ra"}) {
    char path[kSockTextSize];
    snprintf(path, sizeof path, "/proc/sys/net/ipv6/conf/%s/%s", net_active_if(), setting);
    FILE* f = fopen(path, "w");
    if (!f) return 0;
    fputs(on ? "1" : "0", f);
    fclose(f);
  }
  return 1;
}

// Adding takes address and prefix from the settings, removing takes them from ipv6_applied,
// because by then the settings may already name another address. Returns 0 when there is no usable
// address or the kernel refuses.
int ipv6_set_addr(bool add) {
  const char* text = add ? param_values.ipv6_addr : ipv6_applied.address;
  in6_addr address;
  if (!ipv6_text_usable(text, &address)) return 0;
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket(AF_INET6)");
    return 0;
  }
  in6_ifreq req = {};
  req.ifr6_addr = address;
  req.ifr6_prefixlen = static_cast<uint32_t>(add ? param_values.ipv6_plen : ipv6_applied.prefix);
  req.ifr6_ifindex = if_get_index(net_active_if());
  bool ok = ioctl(fd, add ? SIOCSIFADDR : SIOCDIFADDR, &req) == 0;
  if (!ok) perror(add ? "ioctl(SIOCSIFADDR)" : "ioctl(SIOCDIFADDR)");
  close(fd);
  return ok ? 1 : 0;
}

int ipv6_set_route(bool add) {
  const char* text = add ? param_values.ipv6_gate : ipv6_applied.gateway;
  // Only a literal address: a name would need a resolver that blocks.
  in6_addr destination;
  if (!ipv6_text_usable(text, &destination)) return 0;
  int prefix = add ? param_values.ipv6_plen : ipv6_applied.prefix;
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket(AF_INET6)");
    return 0;
  }
  in6_rtmsg rt = {};
  rt.rtmsg_dst = destination;
  rt.rtmsg_dst_len = static_cast<uint16_t>(prefix);
  rt.rtmsg_metric = 1;
  // A prefix of 128 covers a single address, which the kernel wants marked as a host route.
  rt.rtmsg_flags = RTF_UP | (prefix == kIpv6MaxPrefix ? RTF_HOST : 0);
  rt.rtmsg_ifindex = if_get_index(net_active_if());
  bool ok = ioctl(fd, add ? SIOCADDRT : SIOCDELRT, &rt) == 0;
  if (!ok) perror(add ? "ioctl(SIOCADDRT)" : "ioctl(SIOCDELRT)");
  close(fd);
  return ok ? 1 : 0;
}

// Records the settings before trying them, so a kernel refusal is not retried by
// ipv6_follow_settings until a setting changes.
void ipv6_init() {
  ipv6_applied.on = true;
  ipv6_applied.autoconf = param_values.ipv6_auto;
  ipv6_set_autoconf(param_values.ipv6_auto);
  copy_text(ipv6_applied.address, param_values.ipv6_addr);
  copy_text(ipv6_applied.gateway, param_values.ipv6_gate);
  ipv6_applied.prefix = param_values.ipv6_plen;
  ipv6_set_addr(true);
  ipv6_set_route(true);
}

int ipv6_route_html(char* buffer, size_t size, int mode) {
  // Only mode 2 produces this row; other modes leave the buffer untouched.
  if (mode != 2) return 0;
  TextBuf out(buffer, size);
  out.printf("\n<TR><TD>%s<TD>", ui_text(kIpv6RouteText));
  FILE* f = fopen(kIpv6RoutePath, "r");
  // Without the route file the row still appears, with its label and no routes.
  if (!f) return static_cast<int>(out.length());
  char line[kProcLineMax];
  int length = static_cast<int>(out.length());
  while (fgets(line, sizeof line, f)) {
    char dst_hex[kIpv6HexDigits + 1], hop_hex[kIpv6HexDigits + 1], device[IFNAMSIZ + 1];
    // The file's numbers are hexadecimal: a prefix length written "40" is read as 64 and printed
    // as "/64". The source prefix, metric and counters are parsed only to reach the flags and
    // device.
    unsigned dst_len, src_len, metric, refs, use, flags;
    if (sscanf(line, "%32s%x%*s%x%32s%x%x%x%x%16s", dst_hex, &dst_len, &src_len, hop_hex, &metric, &refs, &use,
               &flags, device) != 9) {
      // One line that does not parse gives up the whole row: the caller gets length 0 even if
      // routes were already written to the buffer.
      length = 0;
      break;
    }
    in6_addr dst, hop;
    if (!ipv6_from_hex(dst_hex, &dst) || !ipv6_from_hex(hop_hex, &hop)) {
      length = 0;
      break;
    }
    // Routes that are not up and those on the loopback device are left out.
    if (!(flags & kIpv6RouteUp) || strcmp(device, "lo") == 0) continue;
    char dst_text[INET6_ADDRSTRLEN], hop_text[INET6_ADDRSTRLEN], joined[INET6_ADDRSTRLEN + 8];
    inet_ntop(AF_INET6, &dst, dst_text, sizeof dst_text);
    inet_ntop(AF_INET6, &hop, hop_text, sizeof hop_text);
    snprintf(joined, sizeof joined, "%s/%u", dst_text, dst_len);
    out.printf("%-43s %-39s<br>\n", joined, hop_text);
    length = static_cast<int>(out.length());
  }
  fclose(f);
  return length;
}

AddressList::AddressList() { head_.init_head(); }

AddressList::~AddressList() { clear(); }

void AddressList::clear() {
  while (!head_.empty()) {
    // The list node sits inside the entry and its data pointer leads back to it, so the entry must
    // be unlinked before it is deleted.
    auto* e = static_cast<AddressEntry*>(head_.next->data);
    e->link.unlink();
    delete e;
  }
}

// Copies the address into an entry the list owns. The length must fit the entry's address field;
// the rest stays zero. When memory runs out the address is dropped silently.
void AddressList::append(const sockaddr* address, socklen_t length) {
  auto* e = new (std::nothrow) AddressEntry;
  if (!e) return;
  memset(&e->address, 0, sizeof e->address);
  memcpy(&e->address, address, length);
  head_.append(&e->link, e);
}

// Appends the IPv4 address first, then the IPv6 ones, to whatever the list already holds; call
// clear first for a fresh list. A failure in one family does not stop the other.
void AddressList::load(const char* interface_name) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) {
    sockaddr_storage own = {};
    if (if_get_addr(fd, interface_name, reinterpret_cast<sockaddr*>(&own)) == 0) {
      append(reinterpret_cast<sockaddr*>(&own), sizeof(sockaddr_in));
    }
    close(fd);
  }
  FILE* f = fopen(kIfInet6Path, "r");
  if (!f) return;
  char line[kProcLineMax];
  while (fgets(line, sizeof line, f)) {
    char hex[kIpv6HexDigits + 1], name[IFNAMSIZ + 1];
    // Only the address and the device name are kept, hence two conversions; the four hexadecimal
    // fields between them are skipped. The name must match exactly, so "eth0" does not take in
    // "eth01".
    if (sscanf(line, "%32s %*x %*x %*x %*x %16s", hex, name) != 2 || strcmp(name, interface_name) != 0) continue;
    sockaddr_in6 sin6 = {};
    sin6.sin6_family = AF_INET6;
    if (ipv6_from_hex(hex, &sin6.sin6_addr)) append(reinterpret_cast<sockaddr*>(&sin6), sizeof sin6);
  }
  fclose(f);
}
