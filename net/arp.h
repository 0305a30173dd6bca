// The device's own ARP beside the kernel's: a ten-entry cache, requests,
// probes and announcements through the raw frame layer, address resolution
// for the address protocols, and the conflict rule of link-local addresses.
// The kernel answers requests and does ARP for ordinary IP traffic.
#pragma once
#include <cstdint>

#include "core/events.h"
#include "core/timer.h"

struct FrameBuffer;

constexpr int kArpCacheSize = 10;
constexpr Ticks kArpValidTicks = 99999;
constexpr int kArpPacketSize = 28;
constexpr int kArpInitStack = 512;
constexpr Ticks kArpRetryTicks = 33;
constexpr Ticks kArpConflictWindow = 2000;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;

// States of a link-local address for the conflict rule.
constexpr int kZconfProbing = -1;   // a candidate is being probed
constexpr int kZconfClaimed = 0;    // the address is the device's
constexpr int kZconfReselect = 1;   // a new selection was requested

struct ArpEntry {
  uint8_t hwaddr[6];
  uint32_t address;  // network order; 0 = empty
  Ticks updated;
};

// Request template and descriptor, ARP input, and task "arp_init" (the
// three announcements of a claimed address).
void arp_init();
void arp_init_task(intptr_t, intptr_t);
// Three announcements of the own address, 200 and 300 ticks apart (in a
// task).
void arp_announce();
// The announcements of an address just taken, in a task of their own, so
// that the hosts whose caches still hold its last holder reach the device.
void arp_announce_start();
// Broadcast a request for target (a probe has sender 0.0.0.0): 1 when
// queued, 0 while the previous request is still queued.
int arp_request(uint32_t target, int probe);
// The valid cache entry of *address after at most timeout ticks of asking;
// off-subnet addresses are replaced by the gateway. Null when unanswered.
const ArpEntry* arp_resolve(uint32_t* address, Ticks timeout, int probe);
// Frame handler of ARP packets; always 1 (the frame is freed).
int arp_input(FrameBuffer* frame, uint8_t* packet, int length);
void arp_cache_update(uint32_t address, const uint8_t* hwaddr);
// The SNMP entry state: set gives 4 (not writable); else 3 valid, 2 not.
int arp_entry_state(int index, int* state, int set);
const ArpEntry* arp_cache();
// Every entry empty again, no conflict noted.
void arp_cache_clear();

int zconf_state();
void zconf_set_state(int state);
