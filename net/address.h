// IPv4 and IPv6 address set-up: the network start after bring-up, the one
// way to change the live IPv4 settings (ip_setaddr, ip_setmask, ip_setgate)
// and the small tasks that persist them, the codes of where an address came
// from, the static IPv6 settings, and the interface's address list.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "core/node.h"

constexpr int kStoreTaskStack = 2048;
constexpr int kZconfTaskStack = 1280;
constexpr size_t kIpv6TextMax = 40;

// Where the IPv4 settings came from: code, plain name, text id.
#define IP_SET_BY_ROWS(X)               \
  X(kSetBySnmp, 1, "via SNMP", 369)     \
  X(kSetByBootp, 2, "via BOOTP", 370)   \
  X(kSetByDhcp, 3, "via DHCP", 371)     \
  X(kSetByArp, 4, "via ARP/PING", 372)  \
  X(kSetByPanel, 5, "printer panel", 373) \
  X(kSetByZeroConf, 6, "via ZeroConf", 374) \
  X(kSetByParamFile, 7, "param file", 375)  \
  X(kSetByRarp, 8, "via RARP", 376)     \
  X(kSetBySlp, 9, "via SLP", 377)       \
  X(kSetByEnpc, 10, "EPSON ENPC", 378)  \
  X(kSetByAdmPrinter, 11, "via _ADM prt", 379) \
  X(kSetByHttp, 12, "via HTTP", 380)    \
  X(kSetByZebra, 13, "via Zebra", 381)

enum IpSetBy : int {
#define IP_SET_BY_ENUM(id, code, name, text) id = code,
  IP_SET_BY_ROWS(IP_SET_BY_ENUM)
#undef IP_SET_BY_ENUM
};

// The kinds of ip_store_task.
enum IpStoreKind : int {
  kStoreAddress = 0,      // ip_set_by (the value) and ip_addr
  kStoreMask = 1,         // ip_mask
  kStoreGate = 2,         // ip_gate
  kStoreAllowedHost = 3,  // resolve the name of allowed-host row `value`
};

// Tasks of higher layers that start at the end of the address set-up,
// wired at start-up (a test program may leave any of them null).
// mail_start is called again after live settings changed: it starts its
// task once the settings want it and it does not run.
struct NetStartHooks {
  // Task "Accounting", which counts finished jobs for the accounting mails.
  int (*accounting_start)();
  // Task "bootp" when DHCP or BOOTP is on; task "ntpd" and the time zone.
  void (*dhcp_start)();
  void (*sntp_init)();
  // The discovery tasks: link-local or mDNS, SLP, label discovery.
  void (*discovery_start)();
  // Task "ZConf", a new link-local choice.
  int (*zconf_start)();
  // Task "EMail", the POP3 mail client, when it is set up.
  int (*mail_start)();
};
extern NetStartHooks net_start_hooks;

// The address set-up step of the bring-up: address, mask and gateway from
// the parameters (a link-local candidate when no address is set), ARP, the
// allowed-host rows, then the tasks of the hooks.
void net_start();
// After net_start, from the main loop: the hooks that follow live settings
// are called once after each change of them.
void net_follow_settings();

// Set the live address (network order) and its origin, the address on the
// active interface, with the mask it implies; store persists address and
// origin. Returns the result of the mask step.
int ip_setaddr(uint32_t address, int store, int origin);
// An address that can be the configured one: set and not link-local (a
// link-local address is chosen anew at every start, never stored).
bool ip_configured(uint32_t address);
// True while the device has no address and waits for the DHCP server to
// confirm the lease it remembers; no link-local address is taken meanwhile.
bool ip_lease_awaited();
// 0 for a mask whose last byte is odd (refused), else 1.
int ip_setmask(uint32_t mask, int store);
// The default route through gateway (0.0.0.0: on the interface itself);
// returns the route request's result.
int ip_setgate(uint32_t gateway, int store);
// The subnet broadcast address (network order).
uint32_t ip_broadcast();
// The class mask of an address: A, B and C masks, else 0.0.0.0.
uint32_t ip_class_mask(uint32_t address);
// Task entry of the store tasks ("ipno", "mask", "gate").
void ip_store_task(intptr_t kind, intptr_t value);

// Start task "ZConf", which chooses a new link-local address (through
// the hook; nothing without it).
void zconf_start();
// The default route on the link itself, while the address is link-local
// (nothing to do otherwise).
void link_local_route();

const char* ip_set_by_name(int code);
// The localized text of a code ("" for unknown codes); mode as ui_text.
const char* ip_set_by_text(int code, int mode);

// Static IPv6 settings through the kernel. Each returns 1 when done, 0
// when there was nothing to do or a step failed.
int ipv6_set_autoconf(bool on);
int ipv6_set_addr(bool add);
int ipv6_set_route(bool add);
void ipv6_init();
// The IPv6 routing table section (mode 2 only); returns the length, 0 when
// a line cannot be read.
int ipv6_route_html(char* buffer, size_t size, int mode);

// The interface's addresses for display, IPv4 first.
struct AddressEntry {
  Node link;
  sockaddr_storage address;
};

class AddressList {
public:
  AddressList();
  ~AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  // Append the IPv4 address and every IPv6 address of the interface.
  void load(const char* interface_name);
  void clear();
  Node* head() { return &head_; }

private:
  void append(const sockaddr* address, socklen_t length);
  Node head_;
};
extern AddressList address_list;
