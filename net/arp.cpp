// The device's ARP cache, its requests and announcements, resolution for the
// address protocols and the link-local conflict rule.
#include "net/arp.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "net/address.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/utils.h"

namespace {

constexpr uint16_t kArpHardwareEthernet = 1;
constexpr uint8_t kIpv4AddrSize = 4;
constexpr Ticks kNoConflict = -1;
constexpr Ticks kAnnounceGaps[] = {200, 300};
const uint8_t kBroadcastMac[kEthAddrSize] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// An all-zero vendor part belongs to no real interface.
const uint8_t kIgnoredVendor[3] = {0, 0, 0};

// Offsets within an ARP packet for IPv4 over Ethernet.
constexpr int kOffHardware = 0;
constexpr int kOffProtocol = 2;
constexpr int kOffHardwareLen = 4;
constexpr int kOffProtocolLen = 5;
constexpr int kOffOperation = 6;
constexpr int kOffSenderMac = 8;
constexpr int kOffSenderIp = 14;
constexpr int kOffTargetIp = 24;

constexpr ArpEntry kEmptyEntry = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0, 0};
ArpEntry cache[kArpCacheSize];
uint8_t request_template[kArpPacketSize];
FrameDesc* request_desc;
Ticks last_conflict = kNoConflict;
int link_local_state = kZconfClaimed;
uint32_t probed;  // the address a probe asks about now; 0: none

uint32_t get_ipv4(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

uint32_t own_mask() {
  uint32_t m;
  memcpy(&m, param_values.ip_mask.b, sizeof m);
  return m;
}

uint32_t own_gateway() {
  uint32_t g;
  memcpy(&g, param_values.ip_gate.b, sizeof g);
  return g;
}

// Reached on the link: the own subnet, or link-local with ZeroConf on.
bool on_link(uint32_t address) {
  uint32_t own = net_ipv4_addr();
  if (param_values.ip_zconf && (is_linklocal(own) || is_linklocal(address))) return true;
  return (address & own_mask()) == (own & own_mask());
}

bool valid(const ArpEntry& e) { return e.address != 0 && ticks_now() - e.updated <= kArpValidTicks; }

const ArpEntry* lookup(uint32_t address) {
  for (const ArpEntry& e : cache) {
    if (e.address == address && valid(e)) return &e;
  }
  return nullptr;
}

void build_template() {
  memset(request_template, 0, sizeof request_template);
  put_be16(request_template + kOffHardware, kArpHardwareEthernet);
  put_be16(request_template + kOffProtocol, kEthTypeIpv4);
  request_template[kOffHardwareLen] = kEthAddrSize;
  request_template[kOffProtocolLen] = kIpv4AddrSize;
  put_be16(request_template + kOffOperation, kArpRequest);
  memcpy(request_template + kOffSenderMac, net_hwaddr(), kEthAddrSize);
  uint32_t own = net_ipv4_addr();
  memcpy(request_template + kOffSenderIp, &own, sizeof own);
}

// Another host claims the device's address: one announcement, so the
// hosts that took the claim into their caches reach the device again;
// false when one went out within the window already.
bool defend() {
  Ticks now = ticks_now();
  if (last_conflict != kNoConflict && now - last_conflict <= kArpConflictWindow) return false;
  last_conflict = now;
  arp_request(net_ipv4_addr(), 0);
  return true;
}

// A link-local address is defended once; a second conflict within the
// window asks for a new address.
void note_conflict() {
  if (defend()) return;
  last_conflict = kNoConflict;
  link_local_state = kZconfReselect;
  zconf_start();
}

// A host's hardware address: no group address, no all-zero vendor part.
bool host_mac(const uint8_t* hwaddr) {
  return !(hwaddr[0] & 1) && memcmp(hwaddr, kIgnoredVendor, sizeof kIgnoredVendor) != 0;
}

void forget(uint32_t address) {
  for (ArpEntry& e : cache) {
    if (e.address == address) e = kEmptyEntry;
  }
}

void store(uint32_t address, const uint8_t* hwaddr) {
  ArpEntry* slot = nullptr;
  for (ArpEntry& e : cache) {
    if (e.address == address) {
      slot = &e;
      break;
    }
  }
  if (!slot) {
    // The oldest; among equals the last, so empty entries fill from the end.
    slot = &cache[0];
    for (ArpEntry& e : cache) {
      if (e.updated <= slot->updated) slot = &e;
    }
  }
  memcpy(slot->hwaddr, hwaddr, sizeof slot->hwaddr);
  slot->address = address;
  slot->updated = ticks_now();
}

// Requests every 33 ticks until the address is in the cache or the time is up.
const ArpEntry* ask(uint32_t address, Ticks timeout, int probe) {
  Ticks tries = timeout / kArpRetryTicks;
  if (tries < 1) tries = 1;
  Ticks wait = timeout < kArpRetryTicks ? timeout : kArpRetryTicks;
  if (wait < 1) wait = 1;
  for (Ticks i = 0; i < tries; ++i) {
    arp_request(address, probe);
    Ticks deadline = ticks_now() + wait;
    for (Ticks left = wait; left > 0; left = deadline - ticks_now()) {
      if (!(task_wait(EV_ARP_REPLY, left) & EV_ARP_REPLY)) break;
      if (const ArpEntry* e = lookup(address)) return e;
    }
  }
  return nullptr;
}

bool is_conflict(uint16_t op, uint32_t sender, uint32_t target, uint32_t own) {
  if (!param_values.ip_zconf || !is_linklocal(own)) return false;
  return sender == own || (op == kArpRequest && sender == 0 && target == own);
}

}  // namespace

void arp_init() {
  arp_cache_clear();
  build_template();
  if (!request_desc) {
    request_desc = frame_desc_alloc();
    if (request_desc) frame_desc_init(request_desc);
  }
  frame_hooks.arp_input = arp_input;
  arp_announce_start();
}

void arp_init_task(intptr_t, intptr_t) {
  uint32_t own = net_ipv4_addr();
  // A link-local address is announced by its own selection.
  if (own != 0 && !(param_values.ip_zconf && is_linklocal(own))) arp_announce();
  task_exit();
}

void arp_announce_start() { task_create(arp_init_task, kArpInitStack, 0, 0, "arp_init"); }

void arp_announce() {
  arp_request(net_ipv4_addr(), 0);
  for (Ticks gap : kAnnounceGaps) {
    task_wait(0, gap);
    arp_request(net_ipv4_addr(), 0);
  }
}

int arp_request(uint32_t target, int probe) {
  if (!request_desc || request_desc->queued) return 0;
  uint32_t sender = probe ? 0 : net_ipv4_addr();
  memcpy(request_template + kOffSenderMac, net_hwaddr(), kEthAddrSize);
  memcpy(request_template + kOffSenderIp, &sender, sizeof sender);
  memcpy(request_template + kOffTargetIp, &target, sizeof target);
  frame_desc_reset(request_desc);
  request_desc->segments[++request_desc->count] = {request_template, sizeof request_template};
  return frame_send(request_desc, kBroadcastMac, kEthTypeArp);
}

const ArpEntry* arp_resolve(uint32_t* address, Ticks timeout, int probe) {
  if (*address == 0) return nullptr;
  // Off the subnet an address is reached through the gateway, or not at
  // all; a probe asks the link itself, whatever the device's own address.
  if (!probe && !on_link(*address)) {
    if (own_gateway() == 0) return nullptr;
    *address = own_gateway();
  }
  // A probe asks the link now: what the cache remembers of an earlier
  // holder says nothing of whether the address is in use today.
  if (probe) {
    forget(*address);
  } else if (const ArpEntry* e = lookup(*address)) {
    return e;
  }
  if (!probe && net_ipv4_addr() == 0) return nullptr;
  if (task_self() < 0) {
    arp_request(*address, 0);
    return nullptr;
  }
  probed = probe ? *address : 0;
  const ArpEntry* found = ask(*address, timeout, probe);
  probed = 0;
  return found;
}

int arp_input(FrameBuffer*, uint8_t* p, int length) {
  if (length < kArpPacketSize) return 1;
  if (get_be16(p + kOffHardware) != kArpHardwareEthernet || get_be16(p + kOffProtocol) != kEthTypeIpv4 ||
      p[kOffHardwareLen] != kEthAddrSize || p[kOffProtocolLen] != kIpv4AddrSize) {
    return 1;
  }
  uint16_t op = get_be16(p + kOffOperation);
  const uint8_t* sender_mac = p + kOffSenderMac;
  uint32_t sender = get_ipv4(p + kOffSenderIp);
  uint32_t target = get_ipv4(p + kOffTargetIp);
  uint32_t own = net_ipv4_addr();
  if (is_conflict(op, sender, target, own)) {
    if (link_local_state == kZconfClaimed) {
      note_conflict();
      return 1;
    }
    // The selection sees its candidate as taken.
    arp_cache_update(link_local_state == kZconfProbing && sender == 0 ? own : sender, sender_mac);
    task_broadcast(EV_ARP_REPLY);
    return 1;
  }
  // While a probe asks about an address, anything sent from it (an answer,
  // its holder's announcement or request) and another host's probe for it
  // say it is taken, on our subnet or not (a DHCP offer is checked before
  // the device has an address there).
  bool holder = sender == probed;
  bool rival = op == kArpRequest && sender == 0 && target == probed;
  if (probed != 0 && (holder || rival) && host_mac(sender_mac)) {
    store(probed, sender_mac);
    task_broadcast(EV_ARP_REPLY);
    return 1;
  }
  // A configured or leased address is defended, never given up: the
  // device must stay where its clients were told to find it.
  if (own != 0 && sender == own) {
    defend();
    return 1;
  }
  // Requests are the kernel's to answer; replies to the device feed the
  // cache, so a resolution sees who answered.
  if (op == kArpReply && target == own) {
    arp_cache_update(sender, sender_mac);
    task_broadcast(EV_ARP_REPLY);
  }
  return 1;
}

void arp_cache_update(uint32_t address, const uint8_t* hwaddr) {
  if (address == 0 || !host_mac(hwaddr) || !on_link(address)) return;
  store(address, hwaddr);
}

int arp_entry_state(int index, int* state, int set) {
  constexpr int kNotWritable = 4;
  constexpr int kNoSuchName = 2;
  constexpr int kEntryValid = 3;
  constexpr int kEntryInvalid = 2;
  if (set) return kNotWritable;
  if (index < 0 || index >= kArpCacheSize) return kNoSuchName;
  *state = valid(cache[index]) ? kEntryValid : kEntryInvalid;
  return 0;
}

const ArpEntry* arp_cache() { return cache; }

void arp_cache_clear() {
  for (ArpEntry& e : cache) e = kEmptyEntry;
  last_conflict = kNoConflict;
}

int zconf_state() { return link_local_state; }

void zconf_set_state(int state) { link_local_state = state; }
